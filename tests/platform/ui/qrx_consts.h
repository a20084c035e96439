// Constants of panels/QRX.uir (see qrx_consts.cpp).
#pragma once

extern const int kQrxMP;
extern const int kQrxMP_MSG;
extern const int kQrxMSGP;
extern const int kQrxMSGP_MSG;

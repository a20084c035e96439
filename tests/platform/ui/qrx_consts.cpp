// The constants of the program's main panel file, for tests that cannot include
// QRX.h beside GoogleTest (the file names a tab page TEST).
#include "QRX.h"

#include "qrx_consts.h"

const int kQrxMP = MP;
const int kQrxMP_MSG = MP_MSG;
const int kQrxMSGP = MSGP;
const int kQrxMSGP_MSG = MSGP_MSG;

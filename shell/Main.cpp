// The entry point of QRX6483.
#include "shell/Main.h"

int main(int argc, char** argv) { return QrxMain(argc, argv); }

/*
 * Process entry point; the exit status is that of RunDriverProxy.
 */
#include "usb-driver-proxy/driver/app.h"

int main() { return usb_driver::RunDriverProxy(); }

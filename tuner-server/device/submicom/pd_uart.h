// Serial ports of the device layer: board ports "/dev/ttyS%d" and USB serial adapters
// "/dev/ttyUSB%d". Descriptors are POSIX descriptors owned by the caller.
#pragma once

#include <cstdint>

inline constexpr int32_t DRTPF_PD_UART_OPEN_FAILED = 0x7FFFFFF6;

int32_t DRTPF_PD_Uart_Open(int32_t port);
int32_t DRTPF_PD_Uart_OpenUsbSerial(int32_t adapter);
// Opens a device by its full name the way DRTPF_PD_Uart_Open opens a board port.
int32_t DRTPF_PD_Uart_OpenPath(const char* path);
int32_t DRTPF_PD_Uart_SetParam(int32_t fd, int32_t baud, const char* parity);
int32_t DRTPF_PD_Uart_SetParamUsbSerial(int32_t fd, int32_t baud, const char* parity);
int32_t DRTPF_PD_Uart_EnableEchoUsbSerial(int32_t fd);
int32_t DRTPF_PD_Uart_Read(int32_t fd, void* buf, uint32_t size);
int32_t DRTPF_PD_Uart_Write(int32_t fd, const void* data, uint32_t len);
// Until len bytes moved; 0x80000002 at once on a failed transfer.
uint32_t DRTPF_PD_Uart_BlockingRead(int32_t fd, void* buf, uint32_t len);
uint32_t DRTPF_PD_Uart_BlockingWrite(int32_t fd, const void* data, uint32_t len);
int32_t DRTPF_PD_Uart_Close(int32_t fd);
int32_t DRTPF_PD_Uart_ReadableBytes(int32_t fd);
// The termios speed constant a baud rate sets.
uint32_t DRTPF_PD_Uart_SpeedOf(int32_t baud);

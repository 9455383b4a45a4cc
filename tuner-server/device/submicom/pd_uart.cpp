#include "tuner-server/device/submicom/pd_uart.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "tuner-server/runtime/core/pmo_task.h"

uint32_t DRTPF_PD_Uart_SpeedOf(int32_t baud) {
    switch (baud) {
    case 2400: return B2400;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    default: return B115200;
    }
}

int32_t DRTPF_PD_Uart_OpenPath(const char* path) {
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return DRTPF_PD_UART_OPEN_FAILED;
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

int32_t DRTPF_PD_Uart_Open(int32_t port) {
    char name[16];
    if (snprintf(name, sizeof name, "/dev/ttyS%d", port) >= int(sizeof name))
        return DRTPF_PD_UART_OPEN_FAILED;
    return DRTPF_PD_Uart_OpenPath(name);
}

int32_t DRTPF_PD_Uart_OpenUsbSerial(int32_t adapter) {
    char name[32];
    snprintf(name, sizeof name, "/dev/ttyUSB%d", adapter);
    return open(name, O_RDWR | O_CLOEXEC);
}

namespace {
void apply(int fd, termios& t, int32_t baud, const char* parity) {
    speed_t sp = DRTPF_PD_Uart_SpeedOf(baud);
    cfsetispeed(&t, sp);
    cfsetospeed(&t, sp);
    if (parity && *parity == 'O') t.c_cflag |= PARENB | PARODD;
    if (parity && *parity == 'E') t.c_cflag |= PARENB;
    tcflush(fd, TCIFLUSH);
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIFLUSH);
}
}  // namespace

int32_t DRTPF_PD_Uart_SetParam(int32_t fd, int32_t baud, const char* parity) {
    termios t{};
    tcgetattr(fd, &t);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_iflag = IGNPAR;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    apply(fd, t, baud, parity);
    return 0;
}

int32_t DRTPF_PD_Uart_SetParamUsbSerial(int32_t fd, int32_t baud, const char* parity) {
    termios t{};
    tcgetattr(STDIN_FILENO, &t);
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL);
    apply(fd, t, baud, parity);
    return 0;
}

int32_t DRTPF_PD_Uart_EnableEchoUsbSerial(int32_t fd) {
    termios in{}, t{};
    tcgetattr(STDIN_FILENO, &in);
    tcgetattr(fd, &t);
    t.c_lflag = in.c_lflag;
    tcflush(fd, TCIFLUSH);
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIFLUSH);
    return 0;
}

int32_t DRTPF_PD_Uart_Read(int32_t fd, void* buf, uint32_t size) {
    return int32_t(read(fd, buf, size));
}
int32_t DRTPF_PD_Uart_Write(int32_t fd, const void* data, uint32_t len) {
    return int32_t(write(fd, data, len));
}

namespace {
// Repeats one transfer until len bytes moved: a transfer of 0 yields the task, a failed one
// gives 0x80000002 at once.
template <typename Buf, typename Op>
uint32_t transfer_all(Buf* buf, uint32_t len, Op op) {
    uint32_t total = 0;
    while (total < len) {
        ssize_t r = op(buf + total, len - total);
        if (r < 0) return 0x80000002u;
        if (r == 0) {
            pmo_task_yield();
            continue;
        }
        total += uint32_t(r);
    }
    return total;
}
}  // namespace

uint32_t DRTPF_PD_Uart_BlockingRead(int32_t fd, void* buf, uint32_t len) {
    return transfer_all(static_cast<char*>(buf), len,
                        [fd](char* p, uint32_t n) { return read(fd, p, n); });
}

uint32_t DRTPF_PD_Uart_BlockingWrite(int32_t fd, const void* data, uint32_t len) {
    return transfer_all(static_cast<const char*>(data), len,
                        [fd](const char* p, uint32_t n) { return write(fd, p, n); });
}

int32_t DRTPF_PD_Uart_Close(int32_t fd) { return close(fd); }

int32_t DRTPF_PD_Uart_ReadableBytes(int32_t fd) {
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) < 0) return -1;
    return n;
}

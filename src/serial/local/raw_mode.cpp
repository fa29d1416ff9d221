/*
 * Builds raw line settings in memory and judges ones read back; neither function touches a device,
 * so the caller applies and re-reads them.
 */
#include "serial/local/raw_mode.h"

namespace vmtr {

void MakeRaw(termios& tio, speed_t speed) {
    ::cfmakeraw(&tio);
    // cfmakeraw leaves IXOFF, IXANY and INPCK as found, so they are cleared here.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | IGNPAR | PARMRK | INPCK);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
}

bool IsRaw(const termios& tio) {
    return (tio.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) == 0 &&
           (tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK)) == 0 &&
           (tio.c_oflag & OPOST) == 0 && (tio.c_cflag & CSIZE) == CS8 && (tio.c_cflag & PARENB) == 0;
}

}  // namespace vmtr

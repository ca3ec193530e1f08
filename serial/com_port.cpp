// Placeholder engine until the serial transport lands: every open fails.
#include "serial/com_port.h"

CSerialPort::CSerialPort() = default;
CSerialPort::~CSerialPort() = default;

void CSerialPort::SetCommParams(const std::string& port, uint32_t baud, const std::string& parity,
                                uint8_t dataBits, uint8_t stopBits, uint32_t timeOut) {
    m_strPort = port;
    m_dwBaud = baud;
    m_strParity = parity;
    m_byDataBits = dataBits;
    m_byStopBits = stopBits;
    m_dwTimeOut = timeOut;
}

int CSerialPort::Open() { return m_bOpen; }
int CSerialPort::Close() {
    m_bOpen = 0;
    return 1;
}
int CSerialPort::Write(const uint8_t*, int32_t) { return 0; }
int32_t CSerialPort::Read(uint8_t*, int32_t, int) { return 0; }
int32_t CSerialPort::ReadBlock(uint8_t*, int32_t) { return 0; }
void CSerialPort::WaitInterval() {}
void CSerialPort::MarkActivity() {}

int CComPort::EnsureOpen() { return m_bOpen; }
int CComPort::Close() { return m_bOpen; }

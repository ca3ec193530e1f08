# cmake -P crlf.cmake -DIN=... -DOUT=...: a text file with CR LF line ends,
# for readers on Windows.
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")

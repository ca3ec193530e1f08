// One point read on an equipment whose line is open; the caller holds the
// equipment's lock, and for a read that makes an exchange its line as well
// (MakesExchange). The texts are never null. The Command text's addressing is checked before any of
// it is applied; a "#" point runs the exchange; every point is answered from the response cached
// for its command code.
#pragma once

#include <cstdint>

class CEquip;

enum class PointReadResult {
    NoValue,        // bad addressing, no valid response cached, bytes outside the buffer,
                    // or the exchange was cancelled before its answer was whole
    Valid,          // value holds the point's value
    ExchangeFailed, // the "#" point's exchange failed every attempt, or its line is lost
};

// Whether GetYC with this Command text exchanges on the line: a "#" and an
// addressing that names an exchange. Reads the text and the equipment's id
// only, which never changes once the record is loaded: no lock needed.
bool MakesExchange(const CEquip& equip, const char* command);

// value is written only when the result is Valid.
PointReadResult ReadAnalogPoint(CEquip& equip, const char* command, const char* cmdParam,
                                double& value);
PointReadResult ReadDigitalPoint(CEquip& equip, const char* cmdParam, int32_t& value);

// A point read on an equipment whose port was closed because its device went
// away and will not open again: a "#" point's exchange counts as failed, so
// that the host sees the fault; every other point has no value.
PointReadResult ReadAnalogPointOnLostLine(CEquip& equip, const char* command);

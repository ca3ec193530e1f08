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

// Whether a "#" read of the equipment is answered as failed without an
// exchange: its exchanges are failing and the DeadRetry pause since the last
// failed one has not passed. Under the equipment's lock.
bool WaitsOutDeadRetry(const CEquip& equip);

// value is written only when the result is Valid.
PointReadResult ReadAnalogPoint(CEquip& equip, const char* command, const char* cmdParam,
                                double& value);
PointReadResult ReadDigitalPoint(CEquip& equip, const char* cmdParam, int32_t& value);

// A "#" read that WaitsOutDeadRetry found paused, under the same hold of the
// equipment's lock and without its line: the addressing applied as by
// ReadAnalogPoint, and the exchange failed without touching the line.
PointReadResult ReadAnalogPointWithoutExchange(CEquip& equip, const char* command,
                                               const char* cmdParam);

// A point read on an equipment whose port was closed because its device went
// away and will not open again: a "#" point's exchange counts as failed, so
// that the host sees the fault; every other point has no value.
PointReadResult ReadAnalogPointOnLostLine(CEquip& equip, const char* command);

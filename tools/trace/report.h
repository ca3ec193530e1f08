// The decoded trace for a person (text) or a program (one JSON object per
// line: each exchange, then the summary).
#pragma once

#include "tools/common/json_text.h"

#include "decoder.h"

#include <functional>
#include <map>
#include <string>

namespace trace {

struct ReportOptions {
    bool json = false;
    bool frames = false; // every frame's bytes, not only those of failures
    // Point names and status texts are GBK; the report is UTF-8.
    std::function<std::string(const std::string&)> toUtf8;
    // The UPS model's meaning of the points that it maps.
    std::map<const PointDef*, PointMeaning> meanings;
};

std::string FormatExchange(const Exchange& x, const ReportOptions& opt);
std::string FormatSummary(const Summary& s, long damagedPlaces, const ReportOptions& opt);

// A JSON string literal of UTF-8 text, quotes included.
using tool_json::JsonString;

} // namespace trace

// The metrics text format that scrapers read (Prometheus' exposition
// format), written by the driver's metrics file and the agent's /metrics
// alike, so that a name read by one reads the same in the other.
#pragma once

#include <string>

// A label value as it goes between the format's double quotes: UTF-8 in,
// with backslash, double quote and line feed escaped.
void AppendMetricLabelValue(std::string& out, const std::string& utf8);
std::string MetricLabelValue(const std::string& utf8);

// A family's "# HELP" and "# TYPE" lines. The help text escapes backslash
// and line feed only: a double quote is plain text there.
void AppendMetricFamily(std::string& out, const char* name, const char* type, const char* help);

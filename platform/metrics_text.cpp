#include "metrics_text.h"

void AppendMetricLabelValue(std::string& out, const std::string& utf8) {
    for (const char c : utf8) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
}

std::string MetricLabelValue(const std::string& utf8) {
    std::string out;
    AppendMetricLabelValue(out, utf8);
    return out;
}

void AppendMetricFamily(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    for (const char* c = help; *c != '\0'; ++c) {
        if (*c == '\\')
            out += "\\\\";
        else if (*c == '\n')
            out += "\\n";
        else
            out += *c;
    }
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

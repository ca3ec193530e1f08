/*
 * Keeps the site options in one table: a row pairs the option's name with the words for what it
 * wants and a function that stores and checks the value. TakeSiteOption finds the row by exact
 * name, calls its function and turns a refusal into a usage message built from the same row. An
 * option outside the table gives false and leaves status alone, so the calling tool can go on to
 * its own options.
 */
#include "site_options.h"

#include "cli.h"
#include "connections.h"

namespace cli {

namespace {

// What each option needs, and whether a value is that.
struct SiteOption {
    const char* name;
    const char* want;
    bool (*take)(const std::string& value, SiteOptions& site);
};

const SiteOption kSiteOptions[] = {
    {"--library", "a file name",
     [](const std::string& value, SiteOptions& site) {
         site.library = value;
         return !value.empty();
     }},
    // The driver reads the folder out of a '|'-separated project text.
    {"--project-path", "a directory without '|'",
     [](const std::string& value, SiteOptions& site) {
         site.projectPath = value;
         return !value.empty() && value.find('|') == std::string::npos;
     }},
    {"--dsn", "a data source name without ';', '{' or '}'",
     [](const std::string& value, SiteOptions& site) {
         site.dsn = value;
         return tool_db::IsPlainDataSourceName(value);
     }},
    {"--equip", "an equipment number (0 or more)",
     [](const std::string& value, SiteOptions& site) {
         int n = 0;
         if (!ParseInt(value, 0, 2147483647, n)) return false;
         // Appended, so a number given twice stands twice in the list.
         site.equips.push_back(n);
         return true;
     }},
    {"--interval", "milliseconds from 0 to 3600000",
     [](const std::string& value, SiteOptions& site) {
         return ParseInt(value, 0, 3600000, site.intervalMs);
     }},
};

const SiteOption* Find(const std::string& option) {
    for (const SiteOption& o : kSiteOptions)
        if (option == o.name) return &o;
    return nullptr;
}

} // namespace

bool IsSiteOption(const std::string& option) {
    return Find(option) != nullptr;
}

bool TakeSiteOption(const char* program, const std::string& option, const std::string& value,
                    SiteOptions& site, int& status) {
    const SiteOption* o = Find(option);
    if (o == nullptr) return false;
    // Some rows store the value before they check it, so site is fit for use only when status is
    // 0.
    status = o->take(value, site) ? static_cast<int>(kExitOk)
                                  : BadValue(program, option, o->want, value);
    return true;
}

} // namespace cli

// The table of Module.ini keys against the manual's settings table, and the
// rules the driver reads the table's keys by.
#include "driver_settings.h"
#include "setting_keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Cells(const std::string& row) {
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 1; i < row.size(); ++i) {
        if (row[i] == '|') {
            cells.push_back(cell);
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    return cells;
}

std::vector<std::string> Quoted(const std::string& cell) {
    std::vector<std::string> names;
    for (size_t open = cell.find('`'); open != std::string::npos;) {
        const size_t close = cell.find('`', open + 1);
        if (close == std::string::npos) break;
        names.push_back(cell.substr(open + 1, close - open - 1));
        open = cell.find('`', close + 1);
    }
    return names;
}

// "SECTION|key" for each key the manual's settings table names; a row whose
// key cell names no key in backquotes (a port name, a chapter) stands for
// any key, "*".
std::set<std::string> ManualKeys() {
    std::ifstream in(std::string(ZORWEX_TEST_SOURCE_DIR) + "/../docs/settings.md");
    std::string line;
    while (std::getline(in, line) && line != "| section | key | default | meaning |") {
    }
    std::set<std::string> keys;
    std::getline(in, line); // the rule under the heading
    while (std::getline(in, line) && !line.empty() && line[0] == '|') {
        const std::vector<std::string> cells = Cells(line);
        if (cells.size() != 4) {
            ADD_FAILURE() << "not four cells: " << line;
            continue;
        }
        const std::vector<std::string> section = Quoted(cells[0]);
        EXPECT_EQ(section.size(), 1u) << line;
        if (section.empty()) continue;
        std::vector<std::string> names = Quoted(cells[1]);
        if (names.empty()) names.push_back("*");
        for (const std::string& name : names)
            keys.insert(section[0] + "|" + name);
    }
    return keys;
}

TEST(SettingKeys, TheManualsTableNamesExactlyTheKeysTheDriverReads) {
    std::set<std::string> table;
    for (const SettingKey* key : kSettingKeys)
        EXPECT_TRUE(table.insert(std::string(key->section) + "|" + key->key).second)
            << key->section << " " << key->key << " twice";
    const std::set<std::string> manual = ManualKeys();
    ASSERT_FALSE(manual.empty()) << "docs/settings.md has no settings table";
    for (const std::string& k : table)
        EXPECT_TRUE(manual.count(k)) << k << " is read but not in docs/settings.md's table";
    for (const std::string& k : manual)
        EXPECT_TRUE(table.count(k)) << k << " is in docs/settings.md's table but not read";
}

// A line that a check or a refusal prints depends on these: a Number says
// what the driver does instead, a key of the driver's own section carries
// the driver's name, and only the host's own keys keep the profile rule.
TEST(SettingKeys, EveryKeyHasWhatItsReadAndCheckNeed) {
    for (const SettingKey* key : kSettingKeys) {
        const std::string where = std::string(key->section) + " " + key->key;
        EXPECT_NE(*key->meaning, '\0') << where;
        EXPECT_NE(*key->byDefault, '\0') << where;
        const bool hostOwn = key->kind == SettingKind::ProfileInteger;
        EXPECT_EQ(std::string(key->section).rfind("ZORWEX ", 0) == 0, !hostOwn) << where;
        if (hostOwn) {
            EXPECT_EQ(key->earlier, nullptr) << where;
            EXPECT_NE(*key->refused, '\0') << where;
        }
        if (key->kind == SettingKind::Number) {
            EXPECT_LE(key->min, key->max) << where;
            EXPECT_NE(*key->refused, '\0') << where;
        }
        const SettingsSection s = SectionOf(*key, "COM3");
        EXPECT_EQ(s.name, std::string(key->section) + " COM3");
        EXPECT_EQ(s.earlier, key->earlier ? std::string(key->earlier) + " COM3" : std::string());
    }
}

// The refusals spell the defaults out; they must say what the driver uses.
TEST(SettingKeys, RefusalsNameTheDefaultsInUse) {
    const std::string database = std::to_string(kDefaultDatabaseTimeoutS) + " s for a poll's";
    EXPECT_NE(std::string(kLoginTimeoutKey.refused).find(database), std::string::npos);
    EXPECT_NE(std::string(kQueryTimeoutKey.refused).find(database), std::string::npos);
    const std::string metrics = "every " + std::to_string(kDefaultMetricsIntervalS) + " s";
    EXPECT_NE(std::string(kMetricsIntervalKey.refused).find(metrics), std::string::npos);
}

} // namespace

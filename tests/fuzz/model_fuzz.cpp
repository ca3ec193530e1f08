// The UPS model reader on any file content: a model or a refusal naming a
// line of the file, never a crash; a model that loads binds and evaluates.
#include "tools/common/ups_model.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    try {
        const ups_model::Model model = ups_model::ParseModel(text, "fuzz.json");
        // Rows that every entry matches, once as the cabinet and once as a copy.
        std::vector<tool_points::PointRow> analog, digital;
        for (const ups_model::PointMap& p : model.points)
            for (const char* address : {"", "_0E"}) {
                tool_points::PointRow r;
                r.analog = p.analog;
                r.command = p.command + address + "#";
                r.cmdParam = p.cmdParam;
                r.hasRange = true;
                r.physicalMax = 100;
                r.countMax = 1000;
                (p.analog ? analog : digital).push_back(r);
            }
        const ups_model::Binding b = ups_model::Bind(model, analog, digital);
        std::vector<ups_model::PointRead> reads(analog.size() + digital.size(),
                                                ups_model::PointRead{1, 1, 0});
        ups_model::Evaluate(b, reads, reads, false);
        ups_model::Evaluate(b, {}, reads, true);
    } catch (const ups_model::ModelError& e) {
        if (e.problems().empty()) std::abort();
        for (const ups_model::Problem& p : e.problems())
            if (p.line < 0 || p.line > lines || p.text.empty()) std::abort();
    }
    return 0;
}

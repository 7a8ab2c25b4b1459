// Feeds arbitrary text to the reading of the routing descriptions of
// "[routing_model]": the lines are gathered as the channel routing gathers
// them (a TG line and the lines with routing keywords after it) and each
// description is parsed: no input may crash, hang or allocate without bound;
// refusals are int codes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "routing/routing_descriptions.h"
#include "text_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    Logger& log = textfuzz::silentLogger();
    try {
        std::istringstream in(input);
        std::string line;
        ElementCounts totals;
        std::string text;
        bool more = readDescriptionLine(in, line, &log);
        while (more && hasRoutingKeyword(line)) {
            totals.addText(line);
            text = line;
            // The lines of one description: up to the next TG line or a line
            // without routing keywords.
            while ((more = readDescriptionLine(in, line, &log)) && line.find("TG") == std::string::npos &&
                   hasRoutingKeyword(line))
                text += line;
            try {
                const ParsedDescription d = parseDescription(text, &log, "fuzz.ini");
                countSubstring(d.text, "OL");
            } catch (int) {
            }
        }
    } catch (int) {
    }
    return 0;
}

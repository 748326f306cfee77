#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.hpp"
#include "modes/override.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace kestrova::mcp {

// One capability as a tool: `<domain>_<capability>` with "-" as "_" ("editing_trim_video").
struct Tool {
    std::string name;
    const catalog::CapabilityMeta* meta = nullptr;
    Value definition;  // its entry in tools/list
};

// The member of a tool's arguments that names the output, as --output-path does on the command line.
inline constexpr std::string_view kOutputPathArgument = "output_path";

// The tools the server offers, fixed when it starts: the capabilities of the chosen domains (all
// when none is chosen), domain by domain in name order and by name within each, described for the
// mode the server fixes (none: whatever the call decides).
class Toolset {
public:
    // Fails for a domain the catalog does not have, and for --local with --cloud.
    static Result<Toolset> build(const std::vector<std::string>& domains, const modes::ModeOverride& mode);

    const std::vector<Tool>& tools() const { return tools_; }
    const Tool* find(std::string_view name) const;
    // The `tools` array of tools/list.
    const Value& listing() const { return listing_; }

private:
    std::vector<Tool> tools_;
    Value listing_ = Value::array();
};

std::string toolName(const catalog::CapabilityMeta& meta);

// The capability's input schema for a tool: the one --schema prints, with its defaults in the
// declared types and the values of a list's enum on its items, objects typed as objects, and the
// output path where the capability can run locally.
Value toolInputSchema(const catalog::CapabilityMeta& meta);

}  // namespace kestrova::mcp

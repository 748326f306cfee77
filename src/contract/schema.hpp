#pragma once

#include <string>

#include "catalog/catalog.hpp"
#include "modes/override.hpp"
#include "support/context.hpp"
#include "support/json.hpp"

namespace kestrova::contract {

// The machine-readable description of one capability that --schema prints for agents.

// Which result a schema describes: the local one, the cloud one, or every one a call can print.
enum class SchemaSide { Local, Cloud, Either };

// The side of a --schema document, and the line of its description that says what chose it.
struct SchemaMode {
    SchemaSide side = SchemaSide::Either;
    std::string basis;
};

// --local or --cloud describe that side (--local winning, as nothing is run to report their
// conflict). Without either, the side the call would be decided to run on now, by the same
// decision as the call (modes::ForeseeDecision: settings, credentials and cached readiness, no
// probe); Either when the local tools were never probed or the call would be refused.
SchemaMode resolveSchemaMode(Context& ctx, const catalog::CapabilityMeta& meta, const modes::ModeOverride& flags);

// The whole document: name, description, input_schema, output_schema.
Value buildCapabilitySchema(const SchemaMode& mode, const catalog::CapabilityMeta& meta);

// What the capability prints on success on that side (a capability with one side has only that
// one), with the optional `_notice`.
Value buildOutputSchema(SchemaSide side, const catalog::CapabilityMeta& meta);

// Every document a successful call can print, whichever side runs it: one object schema whose
// `required` holds the members present in all of them, without references, combinators or
// formats — for a front end that declares one output schema per capability.
Value buildAnyModeOutputSchema(const catalog::CapabilityMeta& meta);

// The task reference of a cloud asynchronous call, with the query-task result it leads to as
// `final_result`.
Value buildAsyncCloudSchema(const catalog::CapabilityMeta& meta);

}  // namespace kestrova::contract

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace kestrova::contract {

// The result documents a capability call can print, member by member: the tables the output
// schemas are built from. A local plan that adds a member to its result adds one line here.

// One member of a result document.
struct ResultMember {
    std::string name;
    std::vector<std::string> types;  // JSON Schema types ("null" where the value may be null); none: any
    std::string description;
    bool required = true;               // present in every document of its shape
    std::vector<ResultMember> members;  // of an object value, every one it can have
    std::vector<std::string> values;    // the only texts a string can be; none: any

    bool operator==(const ResultMember&) const = default;
};

// One shape of result document.
struct ResultShape {
    std::string description;
    std::vector<ResultMember> members;
    // The cloud copies the members of the service's `result` object into the document: members
    // beyond those listed can appear.
    bool open = false;
};

// What a local call of `capability` prints on success; nullptr for one without a local side.
const ResultShape* localResultShape(std::string_view capability);

// What an asynchronous cloud submission prints: the task reference.
ResultShape taskReferenceShape();
// What a synchronous cloud call prints, for the capability's output type.
ResultShape syncResultShape(std::string_view outputType);
// What query-task prints for a task of the output type ("video", "audio", "file"; "query-task"
// for a task of any kind).
ResultShape queryTaskShape(std::string_view outputType, std::string description);

// Every document of either shape: the members of both, those of both shapes required where both
// require them; a member that the shapes describe differently takes the types of both.
ResultShape unionShape(const ResultShape& a, const ResultShape& b, std::string description);

// The JSON Schema of a shape: an object with its members as properties, `required` where they
// are always there, no further members unless the shape is open, and the optional `_notice`.
Value resultSchema(const ResultShape& shape);

}  // namespace kestrova::contract

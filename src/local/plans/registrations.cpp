#include "local/plans/registrations.hpp"

#include "catalog/catalog.hpp"

namespace kestrova::local {

std::vector<HandlerRow> handlerRows() {
    std::vector<HandlerRow> rows;
    for (auto group :
         {cutJoinHandlers, fetchFileHandlers, filterHandlers, metadataHandlers, overlayHandlers, subtitleHandlers}) {
        std::vector<HandlerRow> groupRows = group();
        rows.insert(rows.end(), groupRows.begin(), groupRows.end());
    }
    return rows;
}

std::vector<Registration> Registrations() {
    std::vector<Registration> registrations;
    for (const HandlerRow& row : handlerRows()) {
        const catalog::CapabilityMeta* meta = catalog::findCapability(row.Command);
        if (meta == nullptr || !meta->LocalSupported) continue;
        registrations.push_back({std::string(meta->Name),
                                 std::string(meta->LocalSource),
                                 {meta->LocalDeps.begin(), meta->LocalDeps.end()},
                                 row.run});
    }
    return registrations;
}

}  // namespace kestrova::local

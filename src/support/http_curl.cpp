#include "support/http.hpp"

// Placeholder until the libcurl client lands: every request fails.
namespace kestrova::http {
namespace {
class UnavailableClient final : public Client {
public:
    Result<Response> send(const Request&) override { return fail("HTTP client not available"); }
};
}  // namespace
std::unique_ptr<Client> newCurlClient(const Environment&) { return std::make_unique<UnavailableClient>(); }
}  // namespace kestrova::http

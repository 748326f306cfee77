#include "support/system_libraries.hpp"

#include "support/dynamic_library.hpp"
#include "support/platform/platform.hpp"

namespace kestrova {

namespace {

#if defined(KESTROVA_LINKED_LIBRARIES)

Result<CurlApi> loadCurl() {
    return CurlApi{&curl_global_init,  &curl_easy_init,     &curl_easy_setopt,  &curl_easy_perform,  &curl_easy_getinfo,
                   &curl_easy_cleanup, &curl_easy_strerror, &curl_slist_append, &curl_slist_free_all};
}

Result<CryptoApi> loadCrypto() {
    return CryptoApi{&EVP_MD_CTX_new,    &EVP_MD_CTX_free,  &EVP_md5,
                     &EVP_DigestInit_ex, &EVP_DigestUpdate, &EVP_DigestFinal_ex};
}

#else

Result<CurlApi> loadCurl() {
    KESTROVA_TRY_ASSIGN(library, DynamicLibrary::open("libcurl", platform::curlLibraryNames()));
    CurlApi curl;
    library.lookUp(curl.globalInit, "curl_global_init");
    library.lookUp(curl.easyInit, "curl_easy_init");
    library.lookUp(curl.easySetopt, "curl_easy_setopt");
    library.lookUp(curl.easyPerform, "curl_easy_perform");
    library.lookUp(curl.easyGetinfo, "curl_easy_getinfo");
    library.lookUp(curl.easyCleanup, "curl_easy_cleanup");
    library.lookUp(curl.easyStrerror, "curl_easy_strerror");
    library.lookUp(curl.slistAppend, "curl_slist_append");
    library.lookUp(curl.slistFreeAll, "curl_slist_free_all");
    KESTROVA_TRY(library.complete());
    return curl;
}

// The versioned names only: an unversioned libcrypto may be of another ABI.
Result<CryptoApi> loadCrypto() {
    KESTROVA_TRY_ASSIGN(library, DynamicLibrary::open("libcrypto", {"libcrypto.so.3", "libcrypto.so.1.1"}));
    CryptoApi crypto;
    library.lookUp(crypto.ctxNew, "EVP_MD_CTX_new");
    library.lookUp(crypto.ctxFree, "EVP_MD_CTX_free");
    library.lookUp(crypto.md5, "EVP_md5");
    library.lookUp(crypto.digestInit, "EVP_DigestInit_ex");
    library.lookUp(crypto.digestUpdate, "EVP_DigestUpdate");
    library.lookUp(crypto.digestFinal, "EVP_DigestFinal_ex");
    KESTROVA_TRY(library.complete());
    return crypto;
}

#endif

Result<CurlApi> initialisedCurl() {
    KESTROVA_TRY_ASSIGN(curl, loadCurl());
    if (curl.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("libcurl not available: curl_global_init failed");
    return curl;
}

}  // namespace

const Result<CurlApi>& curlApi() {
    static const Result<CurlApi> api = initialisedCurl();
    return api;
}

const Result<CryptoApi>& cryptoApi() {
    static const Result<CryptoApi> api = loadCrypto();
    return api;
}

}  // namespace kestrova

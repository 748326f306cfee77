#pragma once

// Only the declarations of the libraries are needed here; the checking macros of libcurl's
// options would not survive calls through a table of entry points.
#define CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>
#include <openssl/evp.h>

#include "support/error.hpp"

// libcurl and libcrypto, reached through tables of their entry points. A development build opens
// each library with its first use (linked, they would cost every start of the program, also the
// many that never make a request or a digest); the static release build links them in. Only
// this seam knows which build it is in.
namespace kestrova {

struct CurlApi {
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_perform) easyPerform = nullptr;
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_easy_strerror) easyStrerror = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;
};

struct CryptoApi {
    decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
    decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
    decltype(&EVP_md5) md5 = nullptr;
    decltype(&EVP_DigestInit_ex) digestInit = nullptr;
    decltype(&EVP_DigestUpdate) digestUpdate = nullptr;
    decltype(&EVP_DigestFinal_ex) digestFinal = nullptr;
};

// The tables, made once per process (libcurl globally initialised) and only read afterwards;
// the error says why a library cannot be had ("libcurl not available: ...").
const Result<CurlApi>& curlApi();
const Result<CryptoApi>& cryptoApi();

}  // namespace kestrova

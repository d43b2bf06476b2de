/*
 * Fetches an update manifest, then downloads a package over HTTPS, checks it and swaps it in for
 * the installed program. Both transfers go through a Fetch, a heap object that chains asynchronous
 * libsoup steps on the main loop, enforces a size cap and a time limit, and deletes itself just
 * before reporting its result. check() hands the manifest text to the update library;
 * download_and_install() takes the resulting offer, moves the finished body to a worker thread for
 * install(), and posts the outcome back to the main loop. The installing_ flag spans that whole
 * second path, so one installation runs at a time.
 */
#include "updater.hpp"

#include "main_loop.hpp"

#include <algorithm>
#include <cstdio>
#include <libsoup/soup.h>
#include <stdexcept>
#include <thread>

namespace tnv::shell {

namespace {

using Body = std::vector<std::uint8_t>;

// Five redirects are followed; the sixth ends the fetch with an error.
constexpr int kMaxRedirects = 5;
// Shared by the first address and by redirect targets, so both are parsed under the same rules.
constexpr auto kUriFlags = GUriFlags(SOUP_HTTP_URI_FLAGS);
// Upper bound of one read; a read may return fewer bytes, and only zero bytes mean the end of the
// body.
constexpr gsize kChunk = 64 * 1024;
// A download that receives nothing for this long is given up.
constexpr guint kStallSeconds = 30;
// The whole download may take this long, plus a second for every kDownloadRateFloor bytes of
// the size cap: about 70 minutes for 256 MiB.
constexpr std::chrono::seconds kDownloadBase{60};
// In bytes per second. The division truncates, so a cap under 65536 bytes adds nothing to the
// base.
constexpr std::uint64_t kDownloadRateFloor = 64 * 1024;

// What the user reads of a failure of the network, TLS or HTTP layers, whose own texts are
// English: the usual causes named in French.
std::string_view french_reason(const GError* e) {
    // Error codes are only unique within their domain, so the domain is compared first. Every
    // switch below returns from all its branches, and each returned view points at a literal, so
    // it stays valid after the error is freed.
    if (e == nullptr) return "erreur inconnue";
    if (e->domain == G_TLS_ERROR) switch (e->code) {
        case G_TLS_ERROR_BAD_CERTIFICATE:
            return "certificat du serveur refusé";
        case G_TLS_ERROR_NOT_TLS:
            return "le serveur ne répond pas en connexion sécurisée";
        case G_TLS_ERROR_HANDSHAKE:
            return "échec de l'établissement de la connexion sécurisée";
        case G_TLS_ERROR_CERTIFICATE_REQUIRED:
            return "le serveur exige un certificat client";
        case G_TLS_ERROR_EOF:
            return "connexion sécurisée interrompue";
        default:
            return "erreur de la connexion sécurisée";
        }
    if (e->domain == G_IO_ERROR) switch (e->code) {
        case G_IO_ERROR_TIMED_OUT:
            return "le serveur ne répond plus (délai dépassé)";
        case G_IO_ERROR_CONNECTION_REFUSED:
            return "connexion refusée";
        case G_IO_ERROR_HOST_NOT_FOUND:
            return "serveur introuvable";
        case G_IO_ERROR_HOST_UNREACHABLE:
            return "serveur inaccessible";
        case G_IO_ERROR_NETWORK_UNREACHABLE:
            return "réseau inaccessible";
        case G_IO_ERROR_CONNECTION_CLOSED: // also G_IO_ERROR_BROKEN_PIPE
        case G_IO_ERROR_NOT_CONNECTED:
            return "connexion interrompue";
        case G_IO_ERROR_PARTIAL_INPUT:
            return "réponse incomplète";
        case G_IO_ERROR_CANCELLED:
            return "opération annulée";
        case G_IO_ERROR_PROXY_FAILED:
        case G_IO_ERROR_PROXY_AUTH_FAILED:
        case G_IO_ERROR_PROXY_NEED_AUTH:
        case G_IO_ERROR_PROXY_NOT_ALLOWED:
            return "le serveur mandataire (proxy) refuse la connexion";
        default:
            return "erreur réseau";
        }
    if (e->domain == G_RESOLVER_ERROR)
        return e->code == G_RESOLVER_ERROR_TEMPORARY_FAILURE
                   ? "nom du serveur momentanément introuvable"
                   : "nom du serveur introuvable";
    if (e->domain == SOUP_SESSION_ERROR) switch (e->code) {
        case SOUP_SESSION_ERROR_PARSING:
            return "réponse du serveur illisible";
        case SOUP_SESSION_ERROR_ENCODING:
            return "encodage de la réponse non pris en charge";
        case SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS:
        case SOUP_SESSION_ERROR_TOO_MANY_RESTARTS:
            return "trop de redirections";
        case SOUP_SESSION_ERROR_REDIRECT_NO_LOCATION:
            return "redirection sans adresse";
        case SOUP_SESSION_ERROR_REDIRECT_BAD_URI:
            return "redirection illisible";
        default:
            return "erreur HTTP";
        }
    if (e->domain == G_URI_ERROR) return "adresse illisible";
    return "erreur inconnue";
}

// The French reason; the layer's own text goes to the log only.
std::string take_error(GError* e) {
    // Takes ownership of e and frees it, so callers must not use the error afterwards. Null is
    // accepted: it gives the unknown-error text and logs nothing.
    std::string s(french_reason(e));
    if (e != nullptr) {
        std::fprintf(stderr, "[tarnovelle] mise à jour : %s (%s)\n", s.c_str(),
                     e->message != nullptr ? e->message : "");
        g_error_free(e);
    }
    return s;
}

// The scheme is compared without regard to case, and a missing or empty host is refused as well.
// send() applies this to the first address and to every redirect target.
bool is_https(GUri* uri) {
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    return scheme != nullptr && g_ascii_strcasecmp(scheme, "https") == 0 && host != nullptr &&
           *host != '\0';
}

// One GET over HTTPS, following at most kMaxRedirects redirects, each to an https:// address,
// with the body gathered up to a cap. Every step runs on the main loop; `done` is called once.
struct Fetch {
    // Borrowed from the Updater and shared between fetches; finish() does not release it.
    SoupSession* session = nullptr;
    // One per fetch, so that a time-out stops this transfer and leaves others on the same session
    // alone.
    GCancellable* cancel = g_cancellable_new();
    // Source id of the time-out, 0 when none is armed or once it has fired.
    guint timer = 0;
    bool timed_out = false;
    std::chrono::milliseconds timeout{0};
    std::string timeout_text; // the failure once `timeout` has passed
    GUri* uri = nullptr;
    int redirects = 0;
    // Largest accepted body in bytes; a body of exactly this size still passes.
    std::uint64_t cap = 0;
    std::string too_large;
    SoupMessage* msg = nullptr;
    GInputStream* stream = nullptr;
    Body body;
    // Optional: called once, after a 200 answer, with the declared length, or nullopt when the
    // server gave no Content-Length.
    std::function<void(std::optional<std::uint64_t>)> on_start;
    // Optional: gets the size of each chunk just received, not the running total.
    std::function<void(std::uint64_t)> on_chunk;
    std::function<void(std::expected<Body, std::string>)> done;

    // The single exit of a fetch, for success and failure alike. The object is gone on return, so
    // callers return at once and touch no member afterwards. It must not run while an asynchronous
    // step is pending, since that step's callback still holds this pointer.
    void finish(std::expected<Body, std::string> r) {
        if (timer != 0) g_source_remove(timer);
        if (stream != nullptr) g_object_unref(stream);
        if (msg != nullptr) g_object_unref(msg);
        if (uri != nullptr) g_uri_unref(uri);
        g_object_unref(cancel);
        // The callback is moved to a local because deleting the object would destroy the member.
        // The result came in by value, so it outlives the deletion too.
        auto d = std::move(done);
        delete this;
        d(std::move(r));
    }
    void fail(std::string text) { finish(std::unexpected(std::move(text))); }
    // A cancelled step after the time-out says so, not "operation cancelled".
    void fail_with(GError* e) {
        // Runs before the time-out test so that the error is logged and freed in both cases.
        std::string text = take_error(e);
        if (timed_out) return fail(timeout_text);
        fail("serveur de mise à jour injoignable : " + text);
    }

    // Runs again for each redirect, with uri already replaced by the new target.
    void send() {
        if (!is_https(uri))
            return fail("adresse refusée : seules les adresses https:// sont suivies");
        // Releases the message of the previous hop; on the first call there is none.
        if (msg != nullptr) g_object_unref(msg);
        msg = soup_message_new_from_uri("GET", uri);
        // Redirects are followed here, so that each new address is checked first.
        soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
        soup_session_send_async(session, msg, G_PRIORITY_DEFAULT, cancel, on_sent, this);
    }

    static void on_sent(GObject*, GAsyncResult* res, gpointer p) {
        auto* f = static_cast<Fetch*>(p);
        GError* e = nullptr;
        f->stream = soup_session_send_finish(f->session, res, &e);
        if (f->stream == nullptr) return f->fail_with(e);
        const guint status = soup_message_get_status(f->msg);
        auto* headers = soup_message_get_response_headers(f->msg);
        if (SOUP_STATUS_IS_REDIRECTION(status)) {
            const char* location = soup_message_headers_get_one(headers, "Location");
            if (location == nullptr) return f->fail("redirection sans adresse");
            // Counted before the test: the fifth redirect makes the counter 5 and goes on, the
            // sixth makes it 6 and fails.
            if (++f->redirects > kMaxRedirects) return f->fail("trop de redirections");
            // Resolved against the current address, so a relative Location such as /v2/file keeps
            // the scheme and host of this hop.
            GUri* next = g_uri_parse_relative(f->uri, location, kUriFlags, &e);
            if (next == nullptr) {
                take_error(e);
                return f->fail("redirection illisible");
            }
            // The old address is released only now, as it was the base for resolving the new one.
            g_uri_unref(f->uri);
            f->uri = next;
            // Drops the body of the redirect answer unread and nulls the pointer, so that finish()
            // does not release it a second time if send() refuses the new address.
            g_clear_object(&f->stream);
            return f->send();
        }
        if (status != SOUP_STATUS_OK)
            return f->fail("le serveur de mise à jour répond HTTP " + std::to_string(status));
        std::optional<std::uint64_t> length;
        if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
            length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
            // Refuses an oversized body before any of it is read, and keeps the reservation below
            // within the cap.
            if (*length > f->cap) return f->fail(f->too_large);
            f->body.reserve(static_cast<std::size_t>(*length));
        }
        if (f->on_start) f->on_start(length);
        f->read();
    }

    // Only one read is pending at a time: on_read() asks for the next after storing the current
    // chunk, so chunks are appended in order.
    void read() {
        g_input_stream_read_bytes_async(stream, kChunk, G_PRIORITY_DEFAULT, cancel, on_read, this);
    }

    static void on_read(GObject*, GAsyncResult* res, gpointer p) {
        auto* f = static_cast<Fetch*>(p);
        GError* e = nullptr;
        GBytes* chunk = g_input_stream_read_bytes_finish(f->stream, res, &e);
        if (chunk == nullptr) return f->fail_with(e);
        gsize n = 0;
        const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &n));
        // An empty chunk is the end of the stream, and the gathered body becomes the result.
        if (n == 0) {
            g_bytes_unref(chunk);
            return f->finish(std::move(f->body));
        }
        // Needed even after the check on the declared length, because an answer may come without
        // one. With a cap of 100 and 90 bytes held, a chunk of 10 is kept and one of 11 fails.
        if (f->body.size() + n > f->cap) {
            g_bytes_unref(chunk);
            return f->fail(f->too_large);
        }
        f->body.insert(f->body.end(), data, data + n);
        g_bytes_unref(chunk);
        if (f->on_chunk) f->on_chunk(n);
        f->read();
    }
};

// Takes over f, which deletes itself through finish(). An unreadable or refused address calls done
// before this function returns.
void fetch(Fetch* f, const std::string& url) {
    GError* e = nullptr;
    f->uri = g_uri_parse(url.c_str(), kUriFlags, &e);
    if (f->uri == nullptr) return f->fail(take_error(e));
    // A timeout of zero means no overall limit. The timer is armed before send(), which may fail
    // at once and delete f. It covers the whole chain of redirects and reads, not each step.
    if (f->timeout.count() > 0)
        f->timer = g_timeout_add(
            static_cast<guint>(std::min<std::int64_t>(f->timeout.count(), G_MAXUINT)),
            [](gpointer p) -> gboolean {
                auto* self = static_cast<Fetch*>(p);
                // Returning G_SOURCE_REMOVE destroys the source, so the id is cleared to keep
                // finish() from removing it again.
                self->timer = 0;
                // Set before the cancellation, so that fail_with() finds it when the cancelled
                // step reports back.
                self->timed_out = true;
                // Does not finish the fetch here: the pending step still holds f, and its callback
                // ends the fetch with the cancellation error.
                g_cancellable_cancel(self->cancel);
                return G_SOURCE_REMOVE;
            },
            f);
    f->send();
}

std::string text_of(const Body& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Off the main loop: the signature over the whole package, then the swap. Nothing is written
// before both signatures hold.
std::expected<void, std::string> install(const UpdaterSettings& s, const update::Offer& offer,
                                         const Body& package) {
    auto key = update::parse_public_key(s.pubkey);
    if (!key) return std::unexpected(key.error());
    auto sig = update::parse_signature(offer.signature);
    if (!sig) return std::unexpected(sig.error());
    // Covers the exact bytes that are later written, which is why the package stays in memory
    // until the swap.
    if (auto ok = update::verify(*key, *sig, package); !ok) return std::unexpected(ok.error());
    // A package that verifies can still be refused here, when the signature does not agree with
    // the offered version.
    if (auto ok = update::check_signed_version(*sig, offer.version); !ok)
        return std::unexpected(ok.error());
    if (s.executable.empty())
        return std::unexpected(
            std::string("installation impossible : programme installé introuvable"));
    return update::replace_executable(s.executable, package);
}

} // namespace

std::chrono::seconds download_limit_for(std::uint64_t max_package_bytes) {
    // For 256 MiB: 268435456 / 65536 = 4096, plus 60 gives 4156 seconds.
    return kDownloadBase + std::chrono::seconds(max_package_bytes / kDownloadRateFloor);
}

const std::filesystem::path& installed_executable() {
    // Read once and kept. Linux adds " (deleted)" to this link's text once the running file is
    // unlinked, so the first call has to come before any swap. An unreadable link gives an empty
    // path, a value install() refuses.
    static const std::filesystem::path exe = [] {
        std::error_code ec;
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path() : p;
    }();
    return exe;
}

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {
    session_ = soup_session_new_with_options("timeout", kStallSeconds, nullptr);
    soup_session_set_user_agent(session_, ("Tarnovelle/" + settings_.running_version).c_str());
    if (settings_.trusted_certificates) {
        GError* e = nullptr;
        GTlsDatabase* db = g_tls_file_database_new(settings_.trusted_certificates->c_str(), &e);
        if (db == nullptr) {
            // The destructor does not run when a constructor throws, so the session is released by
            // hand.
            g_object_unref(session_);
            // The test host's start-up failure, for its log.
            std::string text = e->message;
            g_error_free(e);
            throw std::runtime_error("certificats illisibles : " + text);
        }
        // Replaces the default certificate store for this session. The session keeps its own
        // reference, hence the release on the next line.
        soup_session_set_tls_database(session_, db);
        g_object_unref(db);
    }
}

Updater::~Updater() {
    if (session_ != nullptr) g_object_unref(session_);
}

// done gets an error, or the optional offer that read_manifest() returns. A refused endpoint calls
// it before check() returns.
void Updater::check(std::chrono::milliseconds timeout, Done<std::optional<update::Offer>> done) {
    if (!update::is_https_url(settings_.endpoint))
        return done(std::unexpected(std::string("adresse de mise à jour non https")));
    auto* f = new Fetch;
    f->session = session_;
    f->timeout = timeout;
    // Whole seconds, truncated: a timeout of 1500 ms reads as 1 s.
    f->timeout_text = "serveur de mise à jour injoignable : délai de " +
                      std::to_string(timeout.count() / 1000) + " s dépassé";
    f->cap = update::kMaxManifestBytes;
    f->too_large = "manifeste de mise à jour trop volumineux";
    f->done = [this, done = std::move(done)](std::expected<Body, std::string> body) {
        if (!body) return done(std::unexpected(body.error()));
        auto offer = update::read_manifest(text_of(*body), settings_.running_version,
                                           update::platform_key());
        if (!offer) return done(std::unexpected(offer.error()));
        done(std::move(*offer));
    };
    fetch(f, settings_.endpoint);
}

void Updater::download_and_install(const update::Offer& offer,
                                   std::function<void(const UpdateProgress&)> progress,
                                   Done<void> done) {
    // This refusal and the next leave installing_ as it was, so a second request does not disturb
    // the one under way.
    if (installing_)
        return done(std::unexpected(std::string("une installation est déjà en cours")));
    if (!update::is_https_url(offer.url))
        return done(std::unexpected(std::string("adresse du paquet non https")));
    // From here each outcome must clear the flag: a failed download does so in f->done, a finished
    // one in the task posted by the worker.
    installing_ = true;
    auto* f = new Fetch;
    f->session = session_;
    // Each read has the session's stall limit; this one bounds a server that sends a few bytes
    // now and then, which would otherwise hold the installation for ever.
    const auto limit = settings_.download_limit.count() > 0
                           ? settings_.download_limit
                           : download_limit_for(settings_.max_package_bytes);
    // Converted from seconds to the milliseconds that the timer uses.
    f->timeout = limit;
    f->timeout_text = "téléchargement du paquet abandonné : durée maximale de " +
                      std::to_string(limit.count()) + " s dépassée";
    f->cap = settings_.max_package_bytes;
    f->too_large = "paquet de mise à jour trop volumineux (plus de " +
                   std::to_string(settings_.max_package_bytes) + " octets)";
    f->on_start = [progress](std::optional<std::uint64_t> length) {
        progress({"Started", length, 0});
    };
    f->on_chunk = [progress](std::uint64_t n) { progress({"Progress", std::nullopt, n}); };
    // The offer is copied, since the caller's reference need not last until the download ends.
    f->done = [this, offer, progress,
               done = std::move(done)](std::expected<Body, std::string> body) {
        if (!body) {
            installing_ = false;
            return done(std::unexpected(body.error()));
        }
        // Marks the end of the transfer only: the signature checks and the swap come after it and
        // can still fail through done.
        progress({"Finished", std::nullopt, 0});
        // Verifying and writing a large package would block the main loop, so they run on their
        // own thread. The body is moved there, not copied.
        std::thread([this, offer, package = std::move(*body), done]() mutable {
            auto r = install(settings_, offer, package);
            // Back to the main loop, so that installing_ is only touched there and done runs on
            // the same thread as the progress calls.
            post_to_main([this, r = std::move(r), done = std::move(done)]() mutable {
                // Cleared before done, so that the callback may start another installation.
                installing_ = false;
                done(std::move(r));
            });
        }).detach();
    };
    fetch(f, offer.url);
}

} // namespace tnv::shell

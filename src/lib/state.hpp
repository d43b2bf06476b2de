#pragma once
// The one application state and the lock that guards it, with the session checks every
// command makes after taking the lock.
#include "../migration/sqlite.hpp"
#include "crypto/secret.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tnv {

// A mutex that grants the lock strictly in the order of the requests.
class TicketLock {
  public:
    void lock();
    void unlock();
    // Requests made so far (granted or waiting); lets tests order contending tasks.
    std::uint64_t tickets_issued();

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
};

struct AppState {
    db::Connection db;
    bool authenticated = false;
    std::optional<Key32> dek;
    std::uint32_t failed_attempts = 0;
    std::optional<std::chrono::steady_clock::time_point> locked_until;

    // Opens the session with the given data key (in one hold of the lock).
    void open_session(const Key32& key);
    // Overwrites the key bytes, then forgets key and flag.
    void close_session();
};

class StateLock;

// One hold of the state lock; released when it goes out of scope.
class StateGuard {
  public:
    explicit StateGuard(StateLock& l);
    StateGuard(const StateGuard&) = delete;
    StateGuard& operator=(const StateGuard&) = delete;
    ~StateGuard();
    AppState& operator*() const;
    AppState* operator->() const;

  private:
    StateLock& l_;
};

class StateLock {
  public:
    explicit StateLock(db::Connection c) { state_.db = std::move(c); }
    StateGuard acquire() { return StateGuard(*this); }
    TicketLock& raw() { return lock_; }

  private:
    friend class StateGuard;
    TicketLock lock_;
    AppState state_;
};

inline constexpr std::string_view kNotAuthenticated = "Non authentifié";
inline constexpr std::string_view kNoDataKey = "Session non chiffrée";
// The open-session check's text in the two file-writing commands of the page.
inline constexpr std::string_view kSessionNotOpen = "Session non ouverte";

// The open-session check.
std::expected<void, std::string> require_session(const AppState& s,
                                                 std::string_view text = kNotAuthenticated);
// The data-key check: answers a private copy of the key, wiped when it goes out of scope.
std::expected<Key32, std::string> copy_dek(const AppState& s, std::string_view text = kNoDataKey);

} // namespace tnv

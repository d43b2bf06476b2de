/*
 * Hands the application state to one holder at a time, in the order of the requests. A StateGuard
 * holds the ticket lock from construction to destruction; the session functions take no lock
 * themselves.
 */
#include "state.hpp"

namespace tnv {

void TicketLock::lock() {
    std::unique_lock lk(m_);
    const std::uint64_t mine = next_++;
    cv_.wait(lk, [&] { return serving_ == mine; });
}

void TicketLock::unlock() {
    {
        std::lock_guard lk(m_);
        ++serving_;
    }
    // Wakes every waiter, since only the one whose ticket equals serving_ can go on; waking a
    // single other one would leave the lock stalled.
    cv_.notify_all();
}

std::uint64_t TicketLock::tickets_issued() {
    std::lock_guard lk(m_);
    return next_;
}

void AppState::open_session(const Key32& key) {
    dek.emplace(key);
    authenticated = true;
}

void AppState::close_session() {
    if (dek) dek->clear();
    dek.reset();
    authenticated = false;
}

StateGuard::StateGuard(StateLock& l) : l_(l) { l_.lock_.lock(); }
StateGuard::~StateGuard() { l_.lock_.unlock(); }
AppState& StateGuard::operator*() const { return l_.state_; }
AppState* StateGuard::operator->() const { return &l_.state_; }

std::expected<void, std::string> require_session(const AppState& s, std::string_view text) {
    if (!s.authenticated) return std::unexpected(std::string(text));
    return {};
}

std::expected<Key32, std::string> copy_dek(const AppState& s, std::string_view text) {
    if (!s.dek) return std::unexpected(std::string(text));
    return *s.dek;
}

} // namespace tnv

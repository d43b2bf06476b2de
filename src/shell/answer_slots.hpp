#pragma once
// Answers too big to go into the page as a script: each waits here under an unguessable token
// until the page fetches it from the window's own scheme, once.
#include <glib.h>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tnv::shell {

class AnswerSlots {
  public:
    // Answers from this size on take a slot; smaller ones go into the page as a script.
    static constexpr std::size_t threshold = 64 * 1024;
    // Where the page fetches a slot: this path followed by the token.
    static constexpr std::string_view path_prefix = "/_answer/";

    AnswerSlots() = default;
    AnswerSlots(const AnswerSlots&) = delete;
    AnswerSlots& operator=(const AnswerSlots&) = delete;
    ~AnswerSlots() { clear(); }

    // Keeps the text (moved in, never copied) and answers the path the page fetches it from.
    std::string put(std::string&& text);
    // The bytes of the slot a request path names, taken out of the store: nothing for any other
    // path or a token already served. The bytes are wiped once their last reference goes.
    GBytes* take(std::string_view path);
    // Wipes and forgets every slot (the page that could fetch them has gone).
    void clear();
    std::size_t size() const { return slots_.size(); }

  private:
    std::unordered_map<std::string, std::string> slots_;
};

} // namespace tnv::shell

#pragma once

#include <csignal>
#include <initializer_list>

namespace varnel {

// Holds signals back for as long as it lives; what arrives meanwhile is
// delivered when it ends. A step and the record of it then happen together
// as far as any handler can tell.
class SignalsHeld {
public:
    SignalsHeld() noexcept;                         // every signal that can be held
    explicit SignalsHeld(std::initializer_list<int> signal_numbers) noexcept; // those only
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    void hold(const sigset_t& signals) noexcept;

    sigset_t previous_{};
};

} // namespace varnel

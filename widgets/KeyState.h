#pragma once
// Stand-in for the system's key-state query: reports whether a key is down as of the key
// event being handled. An application-wide event filter records presses and releases before
// any widget sees them; auto-repeat releases do not count as releases.

#include <cstdint>

constexpr int VK_SPACE = 32;

// High-order bit (0x8000, so the result is negative) set while the key is down.
// Only VK_SPACE and the Qt::Key values of other keys are tracked.
int16_t GetKeyState(int vk);

// Installs the tracker on the running QApplication; idempotent.
void InstallKeyStateTracker();

// Presses keys on a Wayland compositor's seat, as a keyboard would: `wayland_keys Tab Return`.
// It is a virtual keyboard (zwp_virtual_keyboard_v1, which sway offers) with libxkbcommon's "us"
// keymap, the one that GTK's Wayland windows read keys with.
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

// The protocol's two interfaces as its description defines them, the requests only: all that a
// client which sends and never listens needs of what wayland-scanner would make of them.
extern const wl_interface zwp_virtual_keyboard_v1_interface;
namespace {

const wl_interface* const CREATE_TYPES[] = {&wl_seat_interface, &zwp_virtual_keyboard_v1_interface};
const wl_interface* const NO_TYPES[] = {nullptr, nullptr, nullptr, nullptr};
const wl_message MANAGER_REQUESTS[] = {
    {"create_virtual_keyboard", "on", const_cast<const wl_interface**>(CREATE_TYPES)}};
const wl_interface MANAGER_INTERFACE = {
    "zwp_virtual_keyboard_manager_v1", 1, 1, MANAGER_REQUESTS, 0, nullptr};
const wl_message KEYBOARD_REQUESTS[] = {
    {"keymap", "uhu", const_cast<const wl_interface**>(NO_TYPES)},
    {"key", "uuu", const_cast<const wl_interface**>(NO_TYPES)},
    {"modifiers", "uuuu", const_cast<const wl_interface**>(NO_TYPES)},
    {"destroy", "", const_cast<const wl_interface**>(NO_TYPES)},
};
enum KeyboardRequest : uint32_t { KEYMAP, KEY, MODIFIERS, DESTROY };

}  // namespace

const wl_interface zwp_virtual_keyboard_v1_interface = {"zwp_virtual_keyboard_v1", 1, 4,
                                                        KEYBOARD_REQUESTS,         0, nullptr};

namespace {

wl_seat* seat = nullptr;
wl_proxy* manager = nullptr;

void global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  if (strcmp(interface, wl_seat_interface.name) == 0 && seat == nullptr)
    seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  else if (strcmp(interface, MANAGER_INTERFACE.name) == 0 && manager == nullptr)
    manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &MANAGER_INTERFACE, 1));
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener REGISTRY_LISTENER = {global, globalRemove};

struct NamedKey {
  const char* name;
  uint32_t code;  // the kernel's, as Wayland sends keys
};
const NamedKey KEYS[] = {
    {"Return", KEY_ENTER}, {"Tab", KEY_TAB},     {"Escape", KEY_ESC},
    {"s", KEY_S},          {"space", KEY_SPACE},
};

uint32_t milliseconds() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The keymap as text in a file of its own, for the compositor to map; -1 on failure.
int keymapFile(uint32_t* size) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const xkb_rule_names names = {nullptr, nullptr, "us", nullptr, nullptr};
  xkb_keymap* keymap = context != nullptr
                           ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS)
                           : nullptr;
  char* text =
      keymap != nullptr ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
  if (text == nullptr) return -1;
  const size_t length = strlen(text) + 1;
  const int file = memfd_create("keymap", MFD_CLOEXEC);
  const bool written = file >= 0 && write(file, text, length) == static_cast<ssize_t>(length);
  free(text);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  if (!written) return -1;
  *size = static_cast<uint32_t>(length);
  return file;
}

const NamedKey* namedKey(const char* name) {
  for (const NamedKey& key : KEYS)
    if (strcmp(name, key.name) == 0) return &key;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (namedKey(argv[i]) == nullptr) {
      fprintf(stderr, "wayland_keys: unknown key '%s'\n", argv[i]);
      return 2;
    }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    fprintf(stderr, "wayland_keys: no Wayland display\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &REGISTRY_LISTENER, nullptr);
  wl_display_roundtrip(display);
  uint32_t keymapSize = 0;
  const int keymap = keymapFile(&keymapSize);
  if (seat == nullptr || manager == nullptr || keymap < 0) {
    fprintf(stderr, "wayland_keys: no seat, no virtual keyboards or no \"us\" keymap\n");
    return 1;
  }
  wl_proxy* keyboard =
      wl_proxy_marshal_constructor(manager, 0, &zwp_virtual_keyboard_v1_interface, seat, nullptr);
  wl_proxy_marshal(keyboard, KEYMAP, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, keymap, keymapSize);
  wl_display_roundtrip(display);
  // The focused client gets the new keymap before the first key; keys are pressed and released
  // apart, as a hand does.
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
  pause();
  for (int i = 1; i < argc; ++i) {
    const uint32_t code = namedKey(argv[i])->code;
    wl_proxy_marshal(keyboard, KEY, milliseconds(), code, WL_KEYBOARD_KEY_STATE_PRESSED);
    wl_display_roundtrip(display);
    pause();
    wl_proxy_marshal(keyboard, KEY, milliseconds(), code, WL_KEYBOARD_KEY_STATE_RELEASED);
    wl_display_roundtrip(display);
    pause();
  }
  wl_proxy_marshal(keyboard, DESTROY);
  wl_proxy_destroy(keyboard);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}

// Reading the proxy dictionary of the SystemConfiguration dynamic store. The frameworks are opened at run
// time, so the build needs no SDK: the few CoreFoundation calls are declared here over opaque pointers.
#include "transport/system_proxy.h"

#if defined(__APPLE__)

#include <dlfcn.h>

#include <cstring>

namespace keldo::transport {

namespace {

using CFTypeRef = const void*;
using CFIndex = long;
using CFTypeID = unsigned long;
using Boolean = unsigned char;
using CFStringEncoding = std::uint32_t;
// Both constants repeat values from the CoreFoundation headers, which are not included, so they
// have to equal what the framework itself uses.
constexpr CFStringEncoding CF_STRING_ENCODING_UTF8 = 0x08000100;
constexpr CFIndex CF_NUMBER_SINT64_TYPE = 4;

// load_core_foundation hands the table out filled whole or not at all, so callers test no single
// pointer. dlsym returns an untyped address and the compiler cannot check the cast, so each
// signature here has to agree with the framework's C function by hand.
struct CoreFoundationCalls {
  CFTypeID (*get_type_id)(CFTypeRef);
  CFTypeID (*dictionary_type_id)();
  CFTypeID (*string_type_id)();
  CFTypeID (*number_type_id)();
  CFTypeID (*boolean_type_id)();
  CFTypeID (*array_type_id)();
  CFIndex (*dictionary_count)(CFTypeRef);
  void (*dictionary_keys_and_values)(CFTypeRef, const void**, const void**);
  CFIndex (*string_length)(CFTypeRef);
  CFIndex (*string_max_size)(CFIndex, CFStringEncoding);
  Boolean (*string_c_string)(CFTypeRef, char*, CFIndex, CFStringEncoding);
  Boolean (*number_value)(CFTypeRef, CFIndex, void*);
  Boolean (*boolean_value)(CFTypeRef);
  CFIndex (*array_count)(CFTypeRef);
  CFTypeRef (*array_value_at)(CFTypeRef, CFIndex);
  void (*release)(CFTypeRef);
  CFTypeRef (*copy_proxies)(CFTypeRef);  // SCDynamicStoreCopyProxies; a null store asks for a temporary one
};

// F is deduced from the table's field, so the address is cast to the signature declared there. The
// result lets the caller chain bindings with &&, which stops at the first symbol that is not
// found.
template <class F>
bool bind_symbol(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(library, name));
  return out != nullptr;
}

// The libraries stay loaded for the life of the process: they are the system's own and already mapped.
std::optional<CoreFoundationCalls> load_core_foundation() {
  void* cf = dlopen("/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation", RTLD_LAZY | RTLD_LOCAL);
  void* sc = dlopen("/System/Library/Frameworks/SystemConfiguration.framework/SystemConfiguration",
                    RTLD_LAZY | RTLD_LOCAL);
  if (cf == nullptr || sc == nullptr) return std::nullopt;
  CoreFoundationCalls c{};
  const bool bound = bind_symbol(cf, "CFGetTypeID", c.get_type_id) &&
                     bind_symbol(cf, "CFDictionaryGetTypeID", c.dictionary_type_id) &&
                     bind_symbol(cf, "CFStringGetTypeID", c.string_type_id) &&
                     bind_symbol(cf, "CFNumberGetTypeID", c.number_type_id) &&
                     bind_symbol(cf, "CFBooleanGetTypeID", c.boolean_type_id) &&
                     bind_symbol(cf, "CFArrayGetTypeID", c.array_type_id) &&
                     bind_symbol(cf, "CFDictionaryGetCount", c.dictionary_count) &&
                     bind_symbol(cf, "CFDictionaryGetKeysAndValues", c.dictionary_keys_and_values) &&
                     bind_symbol(cf, "CFStringGetLength", c.string_length) &&
                     bind_symbol(cf, "CFStringGetMaximumSizeForEncoding", c.string_max_size) &&
                     bind_symbol(cf, "CFStringGetCString", c.string_c_string) &&
                     bind_symbol(cf, "CFNumberGetValue", c.number_value) &&
                     bind_symbol(cf, "CFBooleanGetValue", c.boolean_value) &&
                     bind_symbol(cf, "CFArrayGetCount", c.array_count) &&
                     bind_symbol(cf, "CFArrayGetValueAtIndex", c.array_value_at) &&
                     bind_symbol(cf, "CFRelease", c.release) &&
                     bind_symbol(sc, "SCDynamicStoreCopyProxies", c.copy_proxies);
  if (!bound) return std::nullopt;
  return c;
}

// Gives the text as UTF-8, or nothing for null and for an object that is not a CFString. The type
// test has to come first, because the string calls below may be used on a CFString only.
std::optional<std::string> cf_text(const CoreFoundationCalls& cf, CFTypeRef value) {
  if (value == nullptr || cf.get_type_id(value) != cf.string_type_id()) return std::nullopt;
  // The length is in UTF-16 units, so the size asked for is the worst case in UTF-8. It leaves out
  // the terminator, hence the one byte added to the buffer.
  const CFIndex size = cf.string_max_size(cf.string_length(value), CF_STRING_ENCODING_UTF8);
  if (size < 0) return std::nullopt;  // too long to measure
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  if (!cf.string_c_string(value, text.data(), static_cast<CFIndex>(text.size()), CF_STRING_ENCODING_UTF8)) {
    return std::nullopt;
  }
  // The buffer was sized for the worst case, so it is cut at the terminator. A text with an
  // embedded NUL keeps just the part before it.
  text.resize(std::strlen(text.c_str()));
  return text;
}

// A value whose type is known but whose conversion fails drops through to the last return. Its key
// then stays in the map with std::monostate instead of vanishing.
ProxySettingValue cf_value(const CoreFoundationCalls& cf, CFTypeRef value) {
  if (value == nullptr) return std::monostate{};
  const CFTypeID type = cf.get_type_id(value);
  if (type == cf.string_type_id()) {
    if (auto text = cf_text(cf, value)) return std::move(*text);
  } else if (type == cf.number_type_id()) {
    std::int64_t number = 0;
    // A value that is no whole number (or does not fit) converts lossily and is refused.
    if (cf.number_value(value, CF_NUMBER_SINT64_TYPE, &number)) return number;
  } else if (type == cf.boolean_type_id()) {
    // CFBoolean is a type of its own and never reaches the number branch. Storing 0 or 1 lets a
    // reader test flags of either type as one kind of number.
    return std::int64_t{cf.boolean_value(value) != 0 ? 1 : 0};
  } else if (type == cf.array_type_id()) {
    std::vector<std::string> texts;
    const CFIndex count = cf.array_count(value);
    // The elements still belong to the array and are copied here. Skipped elements make the list
    // shorter than count, so positions in it do not match those of the array.
    for (CFIndex i = 0; i < count; ++i) {
      if (auto text = cf_text(cf, cf.array_value_at(value, i))) texts.push_back(std::move(*text));
    }
    return texts;
  }
  return std::monostate{};
}

}  // namespace

// The table is loaded on the first call and kept. A failed load is kept too, so later calls return
// nothing without trying again.
std::optional<ProxySettings> read_system_proxy_settings() {
  static const std::optional<CoreFoundationCalls> loaded = load_core_foundation();
  if (!loaded) return std::nullopt;
  const CoreFoundationCalls& cf = *loaded;
  // A CoreFoundation function with Copy in its name gives the caller ownership, so this dictionary
  // needs the one release below.
  const CFTypeRef dictionary = cf.copy_proxies(nullptr);
  if (dictionary == nullptr) return std::nullopt;
  std::optional<ProxySettings> out;
  // The result is set only for a real dictionary. An empty dictionary gives an empty map, which
  // differs from nothing.
  if (cf.get_type_id(dictionary) == cf.dictionary_type_id()) {
    const CFIndex count = cf.dictionary_count(dictionary);
    // Keys and values come back in two parallel arrays, where index i of both is one entry. A key
    // that is no text is left out with its value.
    std::vector<const void*> keys(count > 0 ? static_cast<std::size_t>(count) : 0);
    std::vector<const void*> values(keys.size());
    if (!keys.empty()) cf.dictionary_keys_and_values(dictionary, keys.data(), values.data());
    out.emplace();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (auto key = cf_text(cf, keys[i])) out->insert_or_assign(std::move(*key), cf_value(cf, values[i]));
    }
  }
  // The arrays hold pointers borrowed from the dictionary, so the release has to wait until the
  // loop has copied what they point to.
  cf.release(dictionary);
  return out;
}

}  // namespace keldo::transport

#else

namespace keldo::transport {

// Elsewhere the proxy variables are the only proxy settings.
std::optional<ProxySettings> read_system_proxy_settings() { return std::nullopt; }

}  // namespace keldo::transport

#endif

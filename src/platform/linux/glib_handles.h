#pragma once

#include <gio/gio.h>

#include "base/c_handle.h"

namespace orlune::platform::linux {

// Owners of GLib's handles, freed with GLib's own functions.
using GErrorPtr = CHandle<GError, g_error_free>;
using GCharPtr = CHandle<gchar, g_free>;
using GStrvPtr = CHandle<gchar*, g_strfreev>;
using GVariantPtr = CHandle<GVariant, g_variant_unref>;
using GHashTablePtr = CHandle<GHashTable, g_hash_table_unref>;
template <typename T>
using GObjectPtr = CHandle<T, g_object_unref>;

inline void free_object_list(GList* list) {
  g_list_free_full(list, g_object_unref);
}
// A list that owns a reference to each of its objects.
using GObjectListPtr = CHandle<GList, free_object_list>;

// The error's message, or "" when there is none.
inline const char* message_of(const GErrorPtr& error) {
  return error && error->message ? error->message : "";
}

}  // namespace orlune::platform::linux

// A stand-in for a desktop's StatusNotifier host on a private session bus: it owns
// org.kde.StatusNotifierWatcher, records the items that register, and drives their menus over
// com.canonical.dbusmenu as a panel would.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

namespace e2e {

// One top-level entry of a dbusmenu layout, filled from the property map that GetLayout returns.
// Properties missing from the reply keep these defaults.
struct DbusMenuItem {
  int id = 0;
  std::string label;
  bool enabled = true;
  bool visible = true;
  bool separator = false;
  // True when the entry's properties have a "shortcut" key, whatever its value.
  bool has_shortcut = false;
};

// Where a registered item is reached: the bus name and object path used for its Properties and
// menu calls.
struct StatusItem {
  std::string bus_name;
  std::string path;
};

class FakeStatusWatcher {
 public:
  // Connects as a message-bus client to the given address, exports the watcher interface at
  // /StatusNotifierWatcher and asks for the watcher's well-known name. Each step that fails leaves
  // ok() false.
  explicit FakeStatusWatcher(const std::string& bus_address) {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) {
      g_clear_error(&error);
      return;
    }
    static const char* kXml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierHostRegistered'/>"
        "</interface></node>";
    node_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // Property reads go to on_get_property and there is no setter. this is the user data, so the
    // static handlers reach this instance.
    static const GDBusInterfaceVTable vtable = {
        &FakeStatusWatcher::on_method, &FakeStatusWatcher::on_get_property, nullptr, {}};
    g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node_->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // The bus answers RequestName with a code, and 1 is the D-Bus code for primary owner. Any
    // other code, or a failed call, leaves the name unowned.
    if (reply != nullptr) {
      guint32 code = 0;
      g_variant_get(reply, "(u)", &code);
      owned_ = code == 1;
      g_variant_unref(reply);
    }
  }
  ~FakeStatusWatcher() {
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (node_ != nullptr) g_dbus_node_info_unref(node_);
  }
  FakeStatusWatcher(const FakeStatusWatcher&) = delete;
  FakeStatusWatcher& operator=(const FakeStatusWatcher&) = delete;

  bool ok() const { return owned_; }
  // Serves the bus: call while waiting.
  static void pump() {
    // Runs non-blocking iterations of the default main context until nothing is pending.
    // Registrations and property requests from items are answered only while this runs.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  const std::vector<StatusItem>& items() const { return items_; }

  std::optional<std::string> item_string_property(const StatusItem& item, const char* name) {
    GVariant* v = get_property(item, name);
    if (v == nullptr) return std::nullopt;
    // String and object-path values come back as text and other types as an empty string; nullopt
    // means only that the Get call itself failed.
    std::string out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
                              g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                          ? g_variant_get_string(v, nullptr)
                          : "";
    g_variant_unref(v);
    return out;
  }

  // The top level of the item's menu, or none when it cannot be read.
  std::optional<std::vector<DbusMenuItem>> menu_layout(const StatusItem& item) {
    auto menu_path = item_string_property(item, "Menu");
    if (!menu_path || menu_path->empty()) return std::nullopt;
    // Asks for the layout under the root id 0 to full depth (-1), with an empty property list,
    // which requests all properties; the call waits at most 5000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, item.bus_name.c_str(), menu_path->c_str(), "com.canonical.dbusmenu",
        "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
        G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return std::nullopt;
    std::vector<DbusMenuItem> out;
    // The reply is (revision, (id, properties, children)); child 1 is the root tuple, and its
    // element 2 holds the children, each boxed in a variant.
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      DbusMenuItem entry;
      GVariant* props = nullptr;
      // The grandchildren are skipped (nullptr), so only the top level of the menu is returned.
      g_variant_get(child, "(i@a{sv}@av)", &entry.id, &props, nullptr);
      const char* s = nullptr;
      gboolean b = FALSE;
      if (g_variant_lookup(props, "label", "&s", &s)) entry.label = s;
      if (g_variant_lookup(props, "enabled", "b", &b)) entry.enabled = b;
      if (g_variant_lookup(props, "visible", "b", &b)) entry.visible = b;
      if (g_variant_lookup(props, "type", "&s", &s))
        entry.separator = std::string(s) == "separator";
      entry.has_shortcut = g_variant_lookup_value(props, "shortcut", nullptr) != nullptr;
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
      out.push_back(std::move(entry));
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return out;
  }

  // Sends what a panel sends when the user clicks the item.
  bool click(const StatusItem& item, int id) {
    auto menu_path = item_string_property(item, "Menu");
    if (!menu_path) return false;
    // Sends the Event call for a click: the entry id, "clicked", an int32 0 as data and a zero
    // timestamp. The result tells only whether a reply arrived.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, item.bus_name.c_str(), menu_path->c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

 private:
  // Reads one property of the item's StatusNotifierItem interface and unwraps the variant. The
  // caller owns the returned reference; null means the call failed or timed out.
  GVariant* get_property(const StatusItem& item, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, item.bus_name.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer self_ptr) {
    auto* self = static_cast<FakeStatusWatcher*>(self_ptr);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const char* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      StatusItem item;
      // A service that starts with '/' is an object path on the caller's own connection, so the
      // sender is the bus name. Otherwise it is a bus name, and the item is assumed to sit at
      // /StatusNotifierItem.
      if (service[0] == '/') {
        item = {sender, service};
      } else {
        item = {service, "/StatusNotifierItem"};
      }
      self->items_.push_back(item);
    }
    // Every method, RegisterStatusNotifierHost included, gets an empty reply; hosts are not
    // recorded.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError**, gpointer self_ptr) {
    auto* self = static_cast<FakeStatusWatcher*>(self_ptr);
    // Always reports a host as registered and reports protocol version 0.
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& i : self->items_) {
      // Each item is listed as its bus name followed directly by its path, e.g.
      // ":1.5/StatusNotifierItem".
      g_variant_builder_add(&b, "s", (i.bus_name + i.path).c_str());
    }
    return g_variant_builder_end(&b);
  }

  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  bool owned_ = false;
  // Kept in order of registration; an item that registers twice appears twice.
  std::vector<StatusItem> items_;
};

}  // namespace e2e

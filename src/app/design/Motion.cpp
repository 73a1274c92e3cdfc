// clang-format off
// GLib's headers use the name `signals`, which Qt defines as a keyword: include them before any Qt header.
#include <gio/gio.h>
// clang-format on

#include "app/design/Motion.h"

#include <QByteArray>
#include <QtGlobal>

namespace pelm {

namespace {

bool desktopAnimationsOff() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) {
        return false;
    }
    // A missing schema or key would abort inside GLib: ask whether they exist first.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (schema == nullptr) {
        return false;
    }
    bool off = false;
    if (g_settings_schema_has_key(schema, "enable-animations")) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        off = g_settings_get_boolean(settings, "enable-animations") == FALSE;
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return off;
}

}  // namespace

bool reducedMotion() {
    const QByteArray override = qgetenv("PELM_REDUCE_MOTION");
    if (!override.isEmpty()) {
        return override != "0";
    }
    return desktopAnimationsOff();
}

int animationDuration(int milliseconds) {
    return reducedMotion() ? 0 : milliseconds;
}

}  // namespace pelm

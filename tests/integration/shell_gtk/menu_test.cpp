// The menu bar in GTK: a menu that cannot be built is refused as a whole, and the Quit item
// carries the application's name as it is.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "harness.h"

namespace velmora::shell::test {
namespace {

std::string first_label(GMenuModel* model) {
  // Bar -> first submenu -> its first section -> first item.
  GMenuModel* sub = g_menu_model_get_item_link(model, 0, G_MENU_LINK_SUBMENU);
  GMenuModel* section = sub != nullptr ? g_menu_model_get_item_link(sub, 0, G_MENU_LINK_SECTION) : nullptr;
  gchar* label = nullptr;
  if (section != nullptr) g_menu_model_get_item_attribute(section, 0, G_MENU_ATTRIBUTE_LABEL, "s", &label);
  std::string out = label != nullptr ? label : "";
  g_free(label);
  if (section != nullptr) g_object_unref(section);
  if (sub != nullptr) g_object_unref(sub);
  return out;
}

TEST(GtkMenu, BadAcceleratorRefusesTheMenuAndQuitNamesTheApplication) {
  FrameContext context = tiny_context();
  context.config.product_name = "  Mein_Rahmen & Co\t";
  Harness h(context);
  std::optional<Result<void>> refused;
  std::string label, label_after;
  h.setup = [&](const AppHandle& app) -> Result<void> {
    if (auto set = app.set_menu({{MenuItem::submenu("App", {MenuItem::native(PredefinedItem::Quit)})}}); !set)
      return set;
    GtkApplication* gtk_app = GTK_APPLICATION(g_application_get_default());
    label = first_label(gtk_application_get_menubar(gtk_app));
    refused = app.set_menu({{MenuItem::submenu("Neu", {MenuItem::item("ok", "Gut", "CmdOrCtrl+1"),
                                                       MenuItem::item("bad", "Schlecht", "CmdOrCtrl+€")})}});
    label_after = first_label(gtk_application_get_menubar(gtk_app));
    app.exit(0);
    return {};
  };
  ASSERT_TRUE(h.run().ok());
  EXPECT_EQ(label, "Quit Mein__Rahmen & Co");  // GTK shows "Quit Mein_Rahmen & Co"
  ASSERT_TRUE(refused.has_value());
  ASSERT_FALSE(refused->ok());
  EXPECT_EQ(refused->error().message, "invalid accelerator `CmdOrCtrl+€`");
  EXPECT_EQ(label_after, label);  // the earlier menu bar stays
}

}  // namespace
}  // namespace velmora::shell::test

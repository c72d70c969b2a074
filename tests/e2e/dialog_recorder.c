// A GTK module for end-to-end tests: loaded into the built program through GTK_MODULES (a full
// path), it appends the texts of every message dialog that comes on screen to the file that
// VELMORA_TEST_DIALOGS names, one line each: title, text and secondary text, separated by tabs,
// with line breaks and tabs inside them written as \n and \t. The program itself is unchanged.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static void write_escaped(FILE* out, const char* text) {
  for (const char* c = text ? text : ""; *c; ++c) {
    if (*c == '\n')
      fputs("\\n", out);
    else if (*c == '\t')
      fputs("\\t", out);
    else
      fputc(*c, out);
  }
}

static gboolean on_map(GSignalInvocationHint* hint, guint n, const GValue* values, gpointer data) {
  (void)hint;
  (void)data;
  if (n < 1) return TRUE;
  GObject* object = g_value_get_object(&values[0]);
  const char* path = getenv("VELMORA_TEST_DIALOGS");
  if (!GTK_IS_MESSAGE_DIALOG(object) || path == NULL) return TRUE;
  gchar* text = NULL;
  gchar* secondary = NULL;
  g_object_get(object, "text", &text, "secondary-text", &secondary, NULL);
  FILE* out = fopen(path, "a");
  if (out != NULL) {
    write_escaped(out, gtk_window_get_title(GTK_WINDOW(object)));
    fputc('\t', out);
    write_escaped(out, text);
    fputc('\t', out);
    write_escaped(out, secondary);
    fputc('\n', out);
    fclose(out);
  }
  g_free(text);
  g_free(secondary);
  return TRUE;  // stays for the next dialog
}

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
  (void)argc;
  (void)argv;
  g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, NULL, NULL);
}

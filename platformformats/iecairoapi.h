#pragma once
// Cairo, loaded by the first metafile a program draws. Linked at start-up,
// Cairo and what it needs (pixman, fontconfig, freetype, the X and xcb
// libraries: about fifteen shared objects) cost every process of the project
// their mapping and relocation before main, though only the metafile player
// draws with it; its functions are looked up here instead, once.
#include <cairo.h>

#include <string>

#include "ielazylib.h"

// The functions the player calls, by name (a table: adding one is one line).
#define IE_CAIRO_FUNCTIONS(X)                                                                                          \
  X(cairo_append_path)                                                                                                 \
  X(cairo_arc) X(cairo_arc_negative) X(cairo_clip) X(cairo_close_path) X(cairo_copy_path) X(cairo_create)              \
      X(cairo_curve_to) X(cairo_destroy) X(cairo_fill) X(cairo_fill_preserve) X(cairo_font_extents)                    \
          X(cairo_get_source) X(cairo_has_current_point) X(cairo_image_surface_create) X(cairo_image_surface_get_data) \
              X(cairo_image_surface_get_stride) X(cairo_line_to) X(cairo_matrix_init) X(cairo_move_to)                 \
                  X(cairo_new_path) X(cairo_new_sub_path) X(cairo_paint) X(cairo_path_destroy)                         \
                      X(cairo_pattern_create_for_surface) X(cairo_pattern_destroy) X(cairo_pattern_set_extend)         \
                          X(cairo_pattern_set_filter) X(cairo_rectangle) X(cairo_reset_clip) X(cairo_restore)          \
                              X(cairo_rotate) X(cairo_save) X(cairo_scale) X(cairo_select_font_face)                   \
                                  X(cairo_set_antialias) X(cairo_set_dash) X(cairo_set_fill_rule)                      \
                                      X(cairo_set_font_size) X(cairo_set_line_cap) X(cairo_set_line_join)              \
                                          X(cairo_set_line_width) X(cairo_set_miter_limit) X(cairo_set_operator)       \
                                              X(cairo_set_source) X(cairo_set_source_rgb) X(cairo_set_source_surface)  \
                                                  X(cairo_show_text) X(cairo_stroke_preserve) X(cairo_surface_destroy) \
                                                      X(cairo_surface_flush) X(cairo_surface_mark_dirty)               \
                                                          X(cairo_surface_status) X(cairo_text_extents)                \
                                                              X(cairo_transform) X(cairo_translate)

struct TIECairoApi {
  IE_CAIRO_FUNCTIONS(IE_LAZY_POINTER)
};

// The functions, loaded on the first call (thread-safe); nullptr with the
// reason in Why when the library or a function is missing.
const TIECairoApi* IECairo(std::string* Why = nullptr);

// The loaded functions, for code that runs only after IECairo succeeded (the
// metafile reader checks before it makes a surface).
inline const TIECairoApi& Cairo() { return *IECairo(); }

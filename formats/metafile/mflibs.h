#pragma once
// The metafile player's libraries, loaded by the first metafile a program
// draws. Linked at start-up, Cairo and what it needs (pixman, fontconfig,
// freetype, the X and xcb libraries: about fifteen shared objects) and
// libUEMF cost every process of the project their mapping and relocation
// before main, though only the player uses them; their functions are looked
// up here instead, once.
#include <cairo.h>
#include <uemf_safe.h>
#include <uwmf.h>

#include <string>

#include "ielazylib.h"

// The functions the player and the record tables call, by name (tables:
// adding one is one line).
#define IE_CAIRO_FUNCTIONS(X)                                                                                   \
  X(cairo_append_path) X(cairo_arc) X(cairo_arc_negative) X(cairo_clip) X(cairo_close_path) X(cairo_copy_path)  \
  X(cairo_create) X(cairo_curve_to) X(cairo_destroy) X(cairo_fill) X(cairo_fill_preserve) X(cairo_font_extents) \
  X(cairo_get_source) X(cairo_has_current_point) X(cairo_image_surface_create) X(cairo_image_surface_get_data)  \
  X(cairo_image_surface_get_stride) X(cairo_line_to) X(cairo_matrix_init) X(cairo_move_to) X(cairo_new_path)    \
  X(cairo_new_sub_path) X(cairo_paint) X(cairo_path_destroy) X(cairo_pattern_create_for_surface)                \
  X(cairo_pattern_destroy) X(cairo_pattern_set_extend) X(cairo_pattern_set_filter) X(cairo_rectangle)           \
  X(cairo_reset_clip) X(cairo_restore) X(cairo_rotate) X(cairo_save) X(cairo_scale) X(cairo_select_font_face)   \
  X(cairo_set_antialias) X(cairo_set_dash) X(cairo_set_fill_rule) X(cairo_set_font_size) X(cairo_set_line_cap)  \
  X(cairo_set_line_join) X(cairo_set_line_width) X(cairo_set_miter_limit) X(cairo_set_operator)                 \
  X(cairo_set_source) X(cairo_set_source_rgb) X(cairo_set_source_surface) X(cairo_show_text)                    \
  X(cairo_stroke_preserve) X(cairo_surface_destroy) X(cairo_surface_flush) X(cairo_surface_mark_dirty)          \
  X(cairo_surface_status) X(cairo_text_extents) X(cairo_transform) X(cairo_translate)

#define IE_UEMF_FUNCTIONS(X)                                                                                  \
  X(U_WMRARC_get) X(U_WMRCHORD_get) X(U_WMRCREATEBRUSHINDIRECT_get) X(U_WMRCREATEFONTINDIRECT_get)            \
  X(U_WMRCREATEPENINDIRECT_get) X(U_WMRCREATEREGION_get) X(U_WMRDIBBITBLT_get)                                \
  X(U_WMRDIBCREATEPATTERNBRUSH_get) X(U_WMRDIBSTRETCHBLT_get) X(U_WMRELLIPSE_get) X(U_WMREXCLUDECLIPRECT_get) \
  X(U_WMREXTTEXTOUT_get) X(U_WMRFILLREGION_get) X(U_WMRINTERSECTCLIPRECT_get) X(U_WMRLINETO_get)              \
  X(U_WMRMOVETO_get) X(U_WMROFFSETWINDOWORG_get) X(U_WMRPAINTREGION_get) X(U_WMRPATBLT_get) X(U_WMRPIE_get)   \
  X(U_WMRPOLYGON_get) X(U_WMRPOLYLINE_get) X(U_WMRPOLYPOLYGON_get) X(U_WMRRECSAFE_get) X(U_WMRRECTANGLE_get)  \
  X(U_WMRRESTOREDC_get) X(U_WMRROUNDRECT_get) X(U_WMRSCALEWINDOWEXT_get) X(U_WMRSELECTCLIPREGION_get)         \
  X(U_WMRSELECTOBJECT_get) X(U_WMRSETBKCOLOR_get) X(U_WMRSETBKMODE_get) X(U_WMRSETDIBTODEV_get)               \
  X(U_WMRSETPIXEL_get) X(U_WMRSETPOLYFILLMODE_get) X(U_WMRSETROP2_get) X(U_WMRSETSTRETCHBLTMODE_get)          \
  X(U_WMRSETTEXTALIGN_get) X(U_WMRSETTEXTCOLOR_get) X(U_WMRSETWINDOWEXT_get) X(U_WMRSETWINDOWORG_get)         \
  X(U_WMRSTRETCHDIB_get) X(U_WMRTEXTOUT_get) X(U_emf_record_safe)

IE_LAZY_TABLE(TIECairoApi, IE_CAIRO_FUNCTIONS)
IE_LAZY_TABLE(TIEUemfApi, IE_UEMF_FUNCTIONS)

// The functions, loaded on the first call (thread-safe); nullptr with the
// reason in Why when a library or a function is missing.
const TIECairoApi* IECairo(std::string* Why = nullptr);
const TIEUemfApi* IEUemf(std::string* Why = nullptr);

// The loaded functions, for code that runs only after IECairo and IEUemf
// succeeded (the metafile reader checks both before it draws).
inline const TIECairoApi& Cairo() { return *IECairo(); }
inline const TIEUemfApi& Uemf() { return *IEUemf(); }

#include "vdtool/map_png.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <memory>

namespace vdtool {
namespace {

struct HandleRelease {
    void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
};
struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextRelease {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};
struct ErrorRelease {
    void operator()(GError* error) const { g_error_free(error); }
};

cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

std::string messageOf(GError* raw, const char* fallback) {
    std::unique_ptr<GError, ErrorRelease> error(raw);
    return error ? error->message : fallback;
}

}  // namespace

bool renderPng(const std::string& svg, std::string& png, std::string& error) {
    GError* raw = nullptr;
    std::unique_ptr<RsvgHandle, HandleRelease> handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &raw));
    if (!handle) {
        error = messageOf(raw, "the picture cannot be parsed");
        return false;
    }
    gdouble width = 0, height = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height)) {
        error = "the picture has no size in pixels";
        return false;
    }
    const int w = static_cast<int>(std::ceil(width)), h = static_cast<int>(std::ceil(height));
    std::unique_ptr<cairo_surface_t, SurfaceRelease> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    std::unique_ptr<cairo_t, ContextRelease> context(cairo_create(surface.get()));
    const RsvgRectangle viewport{0, 0, width, height};
    if (!rsvg_handle_render_document(handle.get(), context.get(), &viewport, &raw)) {
        error = messageOf(raw, "the picture cannot be rendered");
        return false;
    }
    png.clear();
    if (cairo_surface_write_to_png_stream(surface.get(), appendPng, &png) != CAIRO_STATUS_SUCCESS) {
        error = "the PNG cannot be encoded";
        return false;
    }
    return true;
}

}  // namespace vdtool

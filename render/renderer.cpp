// The Renderer's construction: it is born with empty caches.
#include "render/renderer.h"

#include "render/caches.h"

Renderer::Renderer() : caches(std::make_unique<RendererCaches>()) {}
Renderer::~Renderer() = default;
Renderer::Renderer(Renderer &&) noexcept = default;
Renderer &Renderer::operator=(Renderer &&) noexcept = default;

// The device seam on Direct3D 9: a fullscreen HAL device whose objects are
// handed out as the seam's opaque handles.
#include <d3d9.h>

#include "platform/gpu.h"
#include "platform/win32/window_win32.h"

// The seam's values are the device's own, so they pass through unchanged.
static_assert(uint32_t{GPU_FILL_SOLID} == D3DFILL_SOLID);
static_assert(uint32_t{GPU_BLEND_ZERO} == D3DBLEND_ZERO && uint32_t{GPU_BLEND_ONE} == D3DBLEND_ONE);
static_assert(uint32_t{GPU_BLEND_SRCCOLOR} == D3DBLEND_SRCCOLOR);
static_assert(uint32_t{GPU_BLEND_DESTCOLOR} == D3DBLEND_DESTCOLOR);

namespace {

constexpr DWORD screen_vertex_format = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

IDirect3D9* d3d(GpuInstance* instance)
{
    return reinterpret_cast<IDirect3D9*>(instance);
}
IDirect3DDevice9* d3d(GpuDevice* device)
{
    return reinterpret_cast<IDirect3DDevice9*>(device);
}
IDirect3DSurface9* d3d(GpuSurface* surface)
{
    return reinterpret_cast<IDirect3DSurface9*>(surface);
}
IDirect3DTexture9* d3d(GpuTexture* texture)
{
    return reinterpret_cast<IDirect3DTexture9*>(texture);
}
IDirect3DVertexBuffer9* d3d(GpuVertexBuffer* buffer)
{
    return reinterpret_cast<IDirect3DVertexBuffer9*>(buffer);
}

D3DPRESENT_PARAMETERS present_parameters(const PresentParams& params)
{
    D3DPRESENT_PARAMETERS parameters{};
    parameters.BackBufferWidth = static_cast<UINT>(params.back_buffer_width);
    parameters.BackBufferHeight = static_cast<UINT>(params.back_buffer_height);
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.BackBufferCount = static_cast<UINT>(params.back_buffer_count);
    parameters.MultiSampleType = D3DMULTISAMPLE_NONE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.hDeviceWindow = window_handle(static_cast<PlatformWindow*>(params.device_window));
    parameters.Windowed = params.windowed ? TRUE : FALSE;
    parameters.EnableAutoDepthStencil = FALSE;
    parameters.FullScreen_RefreshRateInHz = params.windowed ? 0 : static_cast<UINT>(params.refresh_rate_hz);
    parameters.PresentationInterval =
        params.wait_for_vertical_blank ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    return parameters;
}

GpuResult gpu_result(HRESULT result)
{
    switch (result) {
    case D3D_OK:
        return GpuResult::ok;
    case D3DERR_DEVICELOST:
        return GpuResult::device_lost;
    case D3DERR_DEVICENOTRESET:
        return GpuResult::device_not_reset;
    default:
        return GpuResult::failed;
    }
}

}  // namespace

GpuInstance* gpu_create_instance()
{
    return reinterpret_cast<GpuInstance*>(Direct3DCreate9(D3D_SDK_VERSION));
}

void gpu_release_instance(GpuInstance* instance)
{
    if (instance)
        d3d(instance)->Release();
}

GpuDevice* gpu_create_device(GpuInstance* instance, void* focus_window, const PresentParams* params)
{
    if (!instance || !params)
        return nullptr;
    D3DPRESENT_PARAMETERS parameters = present_parameters(*params);
    IDirect3DDevice9* device = nullptr;
    HRESULT result = d3d(instance)->CreateDevice(
        D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_handle(static_cast<PlatformWindow*>(focus_window)),
        D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device);
    if (FAILED(result))
        return nullptr;
    return reinterpret_cast<GpuDevice*>(device);
}

void gpu_release_device(GpuDevice* device)
{
    if (device)
        d3d(device)->Release();
}

GpuResult gpu_test_cooperative_level(GpuDevice* device)
{
    if (!device)
        return GpuResult::failed;
    return gpu_result(d3d(device)->TestCooperativeLevel());
}

GpuResult gpu_reset(GpuDevice* device, const PresentParams* params)
{
    if (!device || !params)
        return GpuResult::failed;
    D3DPRESENT_PARAMETERS parameters = present_parameters(*params);
    return gpu_result(d3d(device)->Reset(&parameters));
}

GpuSurface* gpu_create_offscreen_surface(GpuDevice* device, int32_t width, int32_t height)
{
    if (!device)
        return nullptr;
    IDirect3DSurface9* surface = nullptr;
    d3d(device)->CreateOffscreenPlainSurface(static_cast<UINT>(width), static_cast<UINT>(height),
                                             D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &surface, nullptr);
    return reinterpret_cast<GpuSurface*>(surface);
}

GpuSurface* gpu_get_back_buffer(GpuDevice* device)
{
    if (!device)
        return nullptr;
    IDirect3DSurface9* surface = nullptr;
    d3d(device)->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &surface);
    return reinterpret_cast<GpuSurface*>(surface);
}

void gpu_release_surface(GpuSurface* surface)
{
    if (surface)
        d3d(surface)->Release();
}

uint32_t* gpu_lock_surface(GpuSurface* surface, int32_t* pitch_bytes)
{
    if (!surface)
        return nullptr;
    D3DLOCKED_RECT locked{};
    if (FAILED(d3d(surface)->LockRect(&locked, nullptr, 0)))
        return nullptr;
    if (pitch_bytes)
        *pitch_bytes = locked.Pitch;
    return static_cast<uint32_t*>(locked.pBits);
}

void gpu_unlock_surface(GpuSurface* surface)
{
    if (surface)
        d3d(surface)->UnlockRect();
}

GpuTexture* gpu_create_texture(GpuDevice* device, int32_t width, int32_t height)
{
    if (!device)
        return nullptr;
    IDirect3DTexture9* texture = nullptr;
    HRESULT result = d3d(device)->CreateTexture(static_cast<UINT>(width), static_cast<UINT>(height),
                                                1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture,
                                                nullptr);
    if (result != D3D_OK) {
        if (texture)
            texture->Release();
        return nullptr;
    }
    return reinterpret_cast<GpuTexture*>(texture);
}

void gpu_release_texture(GpuTexture* texture)
{
    if (texture)
        d3d(texture)->Release();
}

uint32_t* gpu_lock_texture(GpuTexture* texture, int32_t* pitch_bytes)
{
    if (!texture)
        return nullptr;
    D3DLOCKED_RECT locked{};
    if (FAILED(d3d(texture)->LockRect(0, &locked, nullptr, 0)))
        return nullptr;
    if (pitch_bytes)
        *pitch_bytes = locked.Pitch;
    return static_cast<uint32_t*>(locked.pBits);
}

void gpu_unlock_texture(GpuTexture* texture)
{
    if (texture)
        d3d(texture)->UnlockRect(0);
}

GpuVertexBuffer* gpu_create_vertex_buffer(GpuDevice* device, int32_t bytes)
{
    if (!device || bytes <= 0)
        return nullptr;
    IDirect3DVertexBuffer9* buffer = nullptr;
    d3d(device)->CreateVertexBuffer(static_cast<UINT>(bytes), D3DUSAGE_WRITEONLY,
                                    screen_vertex_format, D3DPOOL_MANAGED, &buffer, nullptr);
    return reinterpret_cast<GpuVertexBuffer*>(buffer);
}

void gpu_release_vertex_buffer(GpuVertexBuffer* buffer)
{
    if (buffer)
        d3d(buffer)->Release();
}

ScreenVertex* gpu_lock_vertex_buffer(GpuVertexBuffer* buffer)
{
    if (!buffer)
        return nullptr;
    void* data = nullptr;
    if (FAILED(d3d(buffer)->Lock(0, 0, &data, 0)))
        return nullptr;
    return static_cast<ScreenVertex*>(data);
}

void gpu_unlock_vertex_buffer(GpuVertexBuffer* buffer)
{
    if (buffer)
        d3d(buffer)->Unlock();
}

void gpu_set_render_state(GpuDevice* device, GpuRenderState state, uint32_t value)
{
    if (!device)
        return;
    D3DRENDERSTATETYPE type = D3DRS_FILLMODE;
    switch (state) {
    case GpuRenderState::fill_mode:
        type = D3DRS_FILLMODE;
        break;
    case GpuRenderState::lighting:
        type = D3DRS_LIGHTING;
        break;
    case GpuRenderState::alpha_blend_enable:
        type = D3DRS_ALPHABLENDENABLE;
        break;
    case GpuRenderState::src_blend:
        type = D3DRS_SRCBLEND;
        break;
    case GpuRenderState::dest_blend:
        type = D3DRS_DESTBLEND;
        break;
    }
    d3d(device)->SetRenderState(type, value);
}

void gpu_set_stream_source(GpuDevice* device, GpuVertexBuffer* buffer)
{
    if (!device)
        return;
    // The stream always carries the one vertex format the display draws with.
    d3d(device)->SetFVF(screen_vertex_format);
    d3d(device)->SetStreamSource(0, d3d(buffer), 0, sizeof(ScreenVertex));
}

void gpu_set_texture(GpuDevice* device, GpuTexture* texture)
{
    if (device)
        d3d(device)->SetTexture(0, d3d(texture));
}

void gpu_clear(GpuDevice* device, uint32_t colour)
{
    if (device)
        d3d(device)->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
}

void gpu_stretch_rect(GpuDevice* device, GpuSurface* source, const GpuRect* source_rect,
                      GpuSurface* destination, const GpuRect* destination_rect)
{
    if (!device || !source || !destination)
        return;
    RECT from{};
    RECT to{};
    if (source_rect)
        from = RECT{source_rect->left, source_rect->top, source_rect->right, source_rect->bottom};
    if (destination_rect)
        to = RECT{destination_rect->left, destination_rect->top, destination_rect->right,
                  destination_rect->bottom};
    d3d(device)->StretchRect(d3d(source), source_rect ? &from : nullptr, d3d(destination),
                             destination_rect ? &to : nullptr, D3DTEXF_NONE);
}

void gpu_begin_scene(GpuDevice* device)
{
    if (device)
        d3d(device)->BeginScene();
}

void gpu_end_scene(GpuDevice* device)
{
    if (device)
        d3d(device)->EndScene();
}

void gpu_draw_primitive(GpuDevice* device, GpuPrimitive type, int32_t start_vertex,
                        int32_t primitive_count)
{
    if (!device || start_vertex < 0 || primitive_count <= 0)
        return;
    const D3DPRIMITIVETYPE primitive =
        type == GpuPrimitive::triangle_fan ? D3DPT_TRIANGLEFAN : D3DPT_TRIANGLELIST;
    d3d(device)->DrawPrimitive(primitive, static_cast<UINT>(start_vertex),
                               static_cast<UINT>(primitive_count));
}

void gpu_present(GpuDevice* device)
{
    if (device)
        d3d(device)->Present(nullptr, nullptr, nullptr, nullptr);
}

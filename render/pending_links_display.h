#pragma once
// Stand-ins for declarations that other branches bring (text pages, border, the
// memory file). Deleted when those land.
#include <cstdint>

void build_text_grid();
void draw_text_page();
void advance_text_page();
void draw_border();

using FileOpen = void* (*)(const void* source);
using FileClose = void (*)(void* handle);
using FileRead = int32_t (*)(void* destination, int32_t count, void* handle);
using FileSeek = void (*)(void* handle, int32_t offset, uint8_t origin);
using FileTell = int32_t (*)(void* handle);
void set_file_callbacks(FileOpen open, FileClose close, FileRead read, FileSeek seek, FileTell tell);
void* mem_open(const void* source);
void mem_close(void* handle);
int32_t mem_read(void* destination, int32_t count, void* handle);
void mem_seek(void* handle, int32_t offset, uint8_t origin);
int32_t mem_tell(void* handle);

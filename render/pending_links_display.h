#pragma once
// Stand-ins for declarations the text branch brings (text pages, border).
// Deleted when it lands.
#include <cstdint>

void build_text_grid();
void draw_text_page();
void advance_text_page();
void draw_border();

/* A stand-in PDF library with the C entry points the renderer binds: every
   document has one 100 x 100 point page that renders mid-grey. Built twice,
   once without the render function. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  int w, h;
  unsigned char* buf;
} Bitmap;

void FPDF_InitLibrary(void) {}
void* FPDF_LoadDocument(const char* path, const char* password) {
  (void)password;
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  fclose(f);
  return malloc(1);
}
unsigned long FPDF_GetLastError(void) { return 2; }
int FPDF_GetPageCount(void* doc) { return doc ? 1 : 0; }
void* FPDF_LoadPage(void* doc, int index) { return index == 0 && doc ? malloc(1) : NULL; }
double FPDF_GetPageWidth(void* page) { return page ? 100.0 : 0.0; }
double FPDF_GetPageHeight(void* page) { return page ? 100.0 : 0.0; }
void* FPDFBitmap_Create(int w, int h, int alpha) {
  (void)alpha;
  Bitmap* b = malloc(sizeof(Bitmap));
  b->w = w, b->h = h;
  b->buf = calloc((size_t)w * (size_t)h, 4);
  return b;
}
int FPDFBitmap_FillRect(void* bmp, int l, int t, int w, int h, unsigned long color) {
  (void)l, (void)t, (void)w, (void)h, (void)color;
  Bitmap* b = bmp;
  memset(b->buf, 0xFF, (size_t)b->w * (size_t)b->h * 4);
  return 1;
}
#ifndef WITHOUT_RENDER
void FPDF_RenderPageBitmap(void* bmp, void* page, int x, int y, int w, int h, int rotate, int flags) {
  (void)page, (void)x, (void)y, (void)w, (void)h, (void)rotate, (void)flags;
  Bitmap* b = bmp;
  memset(b->buf, 0x80, (size_t)b->w * (size_t)b->h * 4);
}
#endif
void* FPDFBitmap_GetBuffer(void* bmp) { return ((Bitmap*)bmp)->buf; }
int FPDFBitmap_GetStride(void* bmp) { return ((Bitmap*)bmp)->w * 4; }
void FPDFBitmap_Destroy(void* bmp) {
  free(((Bitmap*)bmp)->buf);
  free(bmp);
}
void FPDF_ClosePage(void* page) { free(page); }
void FPDF_CloseDocument(void* doc) { free(doc); }

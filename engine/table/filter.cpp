// TFilter: a filter's own state; the cursor does the work (cursor_filters.cpp).
#include "engine/table/filter.h"

#include "engine/expr/exp_token.h"

namespace vdb {

TFilter::TFilter(TDataCursor* Owner) : Cursor(Owner), Bitmap(BitmapPool().GetBitmap()) {}

TFilter::~TFilter() {
  if (Bitmap) BitmapPool().ReleaseBitmap(Bitmap);
  if (OwnsExpression) TokenPool().ReleaseTree(Expression);
}

void TDataCursor::TFilterDeleter::operator()(TFilter* F) const { delete F; }

void TDataCursor::TBitmapDeleter::operator()(TRecordsBitmap* B) const {
  std::unique_ptr<TRecordsBitmap> Owned(B);
  BitmapPool().ReleaseBitmap(Owned);
}

}  // namespace vdb

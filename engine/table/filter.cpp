// TFilter: a filter's own state; the cursor's view does the work (cursor_view.cpp).
#include "engine/table/filter.h"

#include "engine/expr/exp_token.h"

namespace vdb {

TFilter::TFilter(TDataCursor* Owner) : Cursor(Owner), Bitmap(BitmapPool().GetBitmap()) {}

TFilter::~TFilter() {
  if (Bitmap) BitmapPool().ReleaseBitmap(Bitmap);
  if (OwnsExpression) TokenPool().ReleaseTree(Expression);
}

}  // namespace vdb

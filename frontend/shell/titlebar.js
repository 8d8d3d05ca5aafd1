// The page-drawn window caption (VexoTitlebar). Until it is drawn by the
// page, the window wears the desktop's caption.
"use strict";

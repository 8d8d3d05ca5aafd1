// The account panel of the library page. Until it lands, the panel stays
// signed out.
"use strict";

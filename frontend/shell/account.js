// The sign-in client (Account). Until it lands, the account panel stays
// signed out.
"use strict";

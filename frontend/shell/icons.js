// Shared interface kit: icons.
"use strict";

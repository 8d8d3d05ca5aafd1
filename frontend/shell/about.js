// Shared interface kit: about.
"use strict";

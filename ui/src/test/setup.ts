// Every unit test: texts are found where they are drawn, not in the regions kept for screen readers
// (LiveMessage), which repeat them; those are found by their role.
import { configure } from "@testing-library/react";

configure({ defaultIgnore: "script, style, p.sr-only[role=status], p.sr-only[role=alert]" });

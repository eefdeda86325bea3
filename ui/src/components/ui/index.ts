export { Button, BUTTON_SIZES, BUTTON_VARIANTS, buttonClasses, type ButtonProps } from "./button";
export { Card, CardContent, CardDescription, CardHeader, CardTitle } from "./card";
export { Checkbox, Field, Input, Label, Select, Textarea, type CheckboxProps } from "./form";
export { LoadingBar, type LoadingBarProps } from "./loading-bar";
export { ErrorLine, SuccessCard } from "./outcome";
export { Reveal } from "./reveal";
export { Tile, type TileInfo } from "./tile";
export { MiddleTruncate, Truncate } from "./truncate";
export { Badge, StatusBadge, type BadgeProps } from "../Badge";

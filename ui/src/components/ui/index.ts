export { Button, BUTTON_SIZES, BUTTON_VARIANTS, buttonClasses, WRAPPING_BUTTONS, type ButtonProps } from "./button";
export { Card, CardContent, CardDescription, CardHeader, CardTitle } from "./card";
export { ConfirmDialog, Dialog, type DialogProps } from "./dialog";
export { DetailCard, DetailScreen, Fact, PathFact } from "./detail";
export { Checkbox, Field, Input, Label, Select, Textarea, type CheckboxProps } from "./form";
export { LoadingBar, type LoadingBarProps } from "./loading-bar";
export {
  ErrorDetails,
  ErrorLine,
  ErrorText,
  errorWords,
  FileActions,
  LiveMessage,
  OpenFolderButton,
  ReadFailure,
  type ReadFailureItem,
  ResultCard,
  splitPath,
} from "./outcome";
export { Reveal } from "./reveal";
export { PRODUCT_NAME, ScreenHeading, screenTitle } from "./screen";
export { Segmented, Tile, TileGrid, type TileInfo } from "./tile";
export { MiddleTruncate, Truncate } from "./truncate";
export { VirtualList, type VirtualListProps } from "./virtual-list";
export { Badge, StatusBadge, type BadgeProps } from "@/components/Badge";

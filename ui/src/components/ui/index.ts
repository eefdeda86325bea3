export { Button, BUTTON_SIZES, BUTTON_VARIANTS, buttonClasses, type ButtonProps } from "./button";
export { Card, CardContent, CardDescription, CardHeader, CardTitle } from "./card";
export { Checkbox, Input, Label, Select, Textarea, type CheckboxProps } from "./form";
export { LoadingBar, type LoadingBarProps } from "./loading-bar";
export { Reveal } from "./reveal";
export { MiddleTruncate, Truncate } from "./truncate";
export { Badge, StatusBadge, type BadgeProps } from "../Badge";

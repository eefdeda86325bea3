// What the settings feature offers the shell.
export { HelpPage } from "./HelpPage";
export { useCredentials } from "./queries";
export { SettingsPage } from "./SettingsPage";

export { Button, buttonVariants, type ButtonProps } from "./button";
export { Input, Textarea, Select } from "./input";
export { Card, Badge, StatusDot, type DotStatus } from "./card";
export { PageContainer, SectionHeader, EmptyState, Field, ErrorCard } from "./layout";
export { DesktopOnlyGate } from "./gate";
export { CopyButton } from "./copy-button";
export { Tabs, TabList, Tab, TabPanel } from "./tabs";
export { Breakable, breakPieces } from "./breakable";

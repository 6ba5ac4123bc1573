export { Button, IconButton, type ButtonProps, type IconButtonProps } from './Button';
export { Field, FieldRow, Input, Textarea, Switch, type FieldProps, type InputProps, type SwitchProps } from './Form';
export { Spinner, Kbd, MentionBadge, Skeleton, StatusDot } from './Indicators';
export { Avatar, avatarDecorations, type AvatarProps, type AvatarDecoration } from './Avatar';
export { SpaceIcon, type SpaceIconProps, type SpaceIconSource } from './SpaceIcon';
export { initialsOf } from './initials';
export { joinClasses } from './joinClasses';
export { statusLabels, shownStatus, type PresenceStatus } from './status';
export { parseHex, mix } from './color';

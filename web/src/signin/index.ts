export { SignInScreen } from './SignInScreen';
export { FirstRunSetup } from './FirstRunSetup';
export { setupColours } from './firstRunLogic';

export { Splash, type SplashProps, type SplashStatus } from './Splash';
export { splashTips, statusLines, TIP_REVEAL_MS, TIP_ROTATE_MS } from './tips';
